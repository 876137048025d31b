// The product texts. The processor is built twice from the same sources:
// the standard build and the 80286 build, which differs only in these
// texts (and in a processor check that always passes on Linux).
#pragma once

#include <string>

namespace vmr {

struct Product {
  std::string bannerName;   // "Velmor" / "Velmor/286"
  std::string logName;      // product name of the log's day separator line
  std::string identifier;   // product identifier written into messages
  bool is286 = false;
};

inline Product StandardProduct() { return {"Velmor", "Velmor", "Velmor", false}; }
inline Product Product286() { return {"Velmor/286", "Velmor/286", "VMR-286", true}; }

inline constexpr const char* kVersionText = "1.01a";

}  // namespace vmr
