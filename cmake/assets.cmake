# Embeds the built front-end files into the program: each file of the folder is
# compressed (gzip, zlib's deflate) at build time into a generated source that
# src/shell/assets.cpp reads. The same file is the script that does the work
# (cmake -P) and the function that wires it into a target.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: -DWEB_DIR=<folder> -DOUT=<generated .cpp> -DWORK=<scratch folder>
  file(GLOB_RECURSE files RELATIVE ${WEB_DIR} ${WEB_DIR}/*)
  list(SORT files)
  file(MAKE_DIRECTORY ${WORK})
  set(arrays "")
  set(rows "")
  set(count 0)
  foreach(f IN LISTS files)
    set(gz ${WORK}/asset_${count}.gz)
    file(REMOVE ${gz})
    file(ARCHIVE_CREATE OUTPUT ${gz} PATHS ${WEB_DIR}/${f} FORMAT raw COMPRESSION GZip)
    file(SIZE ${WEB_DIR}/${f} original)
    file(READ ${gz} hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
    string(APPEND arrays "const unsigned char a${count}[] = {\n${bytes}\n};\n")
    string(APPEND rows "    {\"${f}\", a${count}, sizeof a${count}, ${original}},\n")
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    set(rows "    {nullptr, nullptr, 0, 0},\n")
  endif()
  file(WRITE ${OUT}.tmp
    "// Generated from the front-end folder by cmake/assets.cmake; do not edit.\n"
    "#include \"shell/assets_data.hpp\"\n\n"
    "namespace ovt::shell::assets_data {\n\nnamespace {\n${arrays}}  // namespace\n\n"
    "const PackedAsset kPacked[] = {\n${rows}};\n"
    "const std::size_t kPackedCount = ${count};\n\n"
    "}  // namespace ovt::shell::assets_data\n")
  file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUT}.tmp)
  return()
endif()

# Builds the front-end project of `web_dir` (esbuild, offline once its
# packages are installed) into <build>/web-dist and adds the generated asset
# table of that folder to `target`.
function(ovt_embed_assets target web_dir)
  find_program(OVT_NODE node REQUIRED)
  file(GLOB_RECURSE web_sources CONFIGURE_DEPENDS ${web_dir}/src/*)
  set(dist ${CMAKE_BINARY_DIR}/web-dist)
  set(stamp ${CMAKE_BINARY_DIR}/generated/web-dist.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${OVT_NODE} ${web_dir}/build.mjs ${dist}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${web_sources} ${web_dir}/build.mjs ${web_dir}/package-lock.json
    WORKING_DIRECTORY ${web_dir}
    COMMENT "Bundling the front end"
    VERBATIM)
  set(out ${CMAKE_BINARY_DIR}/generated/shell_assets_data.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DWEB_DIR=${dist} -DOUT=${out} -DWORK=${CMAKE_BINARY_DIR}/generated/assets
            -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    DEPENDS ${stamp} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
    COMMENT "Embedding the front-end assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
