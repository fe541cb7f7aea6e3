// Compiled only by the include checks in tests/CMakeLists.txt: one header,
// named by the check, included by a target that links only the libraries the
// check gives it.
#include STRANDEL_CHECKED_HEADER
