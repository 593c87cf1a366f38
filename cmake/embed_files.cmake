# The built-in templates as data inside the program.
#
# include(embed_files.cmake) defines talvex_embedded_files(OUT DIR), the
# files of DIR that become templates.
#
# cmake -DOUTPUT=file.cc -DFILES="a;b" -P embed_files.cmake writes a C++ file
# holding each file's name and bytes; -DDIR=folder instead of FILES takes the
# files that talvex_embedded_files lists there.

# Only the files directly in DIR: a folder is no template (and cannot be read
# as one), and names starting with "." are editor swap and backup files or
# version-control files, never templates, and CMakeLists.txt is the build file.
function(talvex_embedded_files out dir)
  if(CMAKE_SCRIPT_MODE_FILE)
    file(GLOB files LIST_DIRECTORIES false ${dir}/*)
  else()
    file(GLOB files LIST_DIRECTORIES false CONFIGURE_DEPENDS ${dir}/*)
  endif()
  list(FILTER files EXCLUDE REGEX "/(\\.[^/]*|CMakeLists\\.txt)$")
  set(${out} ${files} PARENT_SCOPE)
endfunction()

if(NOT CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

if(DEFINED DIR)
  talvex_embedded_files(FILES ${DIR})
endif()
set(out "// Generated from tmpls/ at build time; do not edit.\n#include \"tmpls/fs_data.h\"\n\nnamespace talvex::tmpls::internal {\nnamespace {\n")
set(table "")
set(index 0)
list(SORT FILES)
foreach(path IN LISTS FILES)
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  file(SIZE ${path} size)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND out "constexpr char kData${index}[] = {${bytes}'\\0'};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kData${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
string(APPEND out "}  // namespace\n\nconstinit const EmbeddedFile kFiles[] = {\n${table}    {{}, {}},\n};\n\n}  // namespace talvex::tmpls::internal\n")
file(WRITE ${OUTPUT}.tmp "${out}")
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
