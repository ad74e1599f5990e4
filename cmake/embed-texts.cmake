# Run as a script at build time: writes OUTPUT, a C++ source that defines a
# std::string_view for each text named in TEXTS (NAME=FILE pairs separated by
# "|"), in the namespace NAMESPACE, after the header HEADER. A line that only
# points to a source map is dropped, so that the page that carries the text
# never asks for a file beside it.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" texts "${TEXTS}")
set(body "// Made by cmake/embed-texts.cmake when the program is built: do not edit.\n#include \"${HEADER}\"\n\nnamespace ${NAMESPACE} {\nnamespace {\n")
set(views "")
foreach(pair IN LISTS texts)
  string(FIND "${pair}" "=" at)
  string(SUBSTRING "${pair}" 0 ${at} name)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${pair}" ${from} -1 file)
  file(READ "${file}" content)
  string(REGEX REPLACE "\n?//# sourceMappingURL=[^\n]*" "" content "${content}")
  string(REGEX REPLACE "/\\*# sourceMappingURL=[^*]*\\*/" "" content "${content}")
  string(LENGTH "${content}" length)
  string(HEX "${content}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," hex "${hex}")
  # A line break every 32 bytes keeps the source readable by tools.
  string(REGEX REPLACE "(('[^']*',){32})" "\\1\n" hex "${hex}")
  string(APPEND body "constexpr char k_${name}[] = {\n${hex}'\\0'};\n")
  string(APPEND views "const std::string_view ${name}{k_${name}, ${length}};\n")
endforeach()
string(APPEND body "}  // namespace\n\n${views}\n}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
