/*
 * Finds directory records by normalised path in one map, reading a record through the store only
 * while its loaded flag is clear.
 */
#include "msgbase/msg_folders.h"

#include "core/utils.h"

namespace vmr {

MsgDirArea& MsgFolders::folder(const std::string& dir) {
  const std::string key = NormaliseDir(dir);
  auto [it, added] = folders_.try_emplace(key);
  // An existing record keeps its path and counters.
  if (added) it->second.path = key;
  return it->second;
}

MsgDirArea& MsgFolders::loaded(const std::string& dir) {
  MsgDirArea& area = folder(dir);
  if (!area.info.loaded) store_.loadDirInfo(area.path, area.info);
  return area;
}

void MsgFolders::saveAll() {
  for (auto& [dir, area] : folders_) store_.saveDirInfo(area.path, area.info);
}

}  // namespace vmr
