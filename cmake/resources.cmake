# veza_embed_resource(<target> <name> <file> [BROTLI])
# Compiles <file> into <target> as `res::<name>` (a std::string_view).
add_executable(veza_embed ${CMAKE_SOURCE_DIR}/tools/embed/embed.cpp)
target_link_libraries(veza_embed PRIVATE PkgConfig::BROTLI)

function(veza_embed_resource target name file)
  set(out ${CMAKE_BINARY_DIR}/res/${name}.cpp)
  set(flag "")
  if(ARGN STREQUAL "BROTLI")
    set(flag "--brotli")
  endif()
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/res
    COMMAND veza_embed ${name} ${file} ${out} ${flag}
    DEPENDS veza_embed ${file}
    COMMENT "embedding ${name}")
  target_sources(${target} PRIVATE ${out})
endfunction()
