// Whether standard error is the same place as the screen (standard
// output): one terminal, or a `2>&1`. The programs write a failure's text
// on the screen, where it always was, and echo it to standard error only
// when that is somewhere else (a cron mail, a journal, a file), so a
// sysop at a terminal does not read it twice.
#pragma once

namespace vmr {

bool ErrorsGoToTheScreen();

}  // namespace vmr
