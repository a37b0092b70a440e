// The operating system's description of an error, as the page is shown it.
#pragma once

#include <string>

namespace lv {

// "No such file or directory (os error 2)": the system's own wording (in the
// current locale's language) followed by the error number.
std::string os_error_text(int errnum);

// os_error_text of the calling thread's current errno.
std::string last_os_error();

}  // namespace lv
