// The one spelling of a file's path that the host hands the page.
#pragma once

#include <string>

namespace lv {

// `path` made absolute, with ".", "..", doubled slashes and symbolic links
// resolved, so that two spellings of one file compare equal as text. A file
// that does not exist yet is named inside its resolved folder; a path whose
// folder cannot be resolved either is answered as given.
std::string canonical_path(const std::string& path);

}  // namespace lv
