# Writes a C++ source with one function that returns a file's bytes.
# -DIN=<file> -DOUT=<source to write> -DNAMESPACE=<C++ namespace> -DFUNCTION=<function name>
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
get_filename_component(name "${IN}" NAME)
file(WRITE "${OUT}.tmp" "// Generated from ${name}; do not edit.
#include <span>

namespace ${NAMESPACE} {

namespace {
constexpr unsigned char embedded_${FUNCTION}[] = {${bytes}};
}  // namespace

std::span<const unsigned char> ${FUNCTION}() { return embedded_${FUNCTION}; }

}  // namespace ${NAMESPACE}
")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
