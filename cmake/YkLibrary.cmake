# yk_add_library: one static library of the tree, with its class registrations kept alive.
#
#   yk_add_library(<name>
#     [REGISTRATIONS <file>...]   the library's registration table
#     SOURCES <file>...           everything else, listed explicitly
#     [PUBLIC <lib>...]           what the library's headers expose
#     [PRIVATE <lib>...])         what only its sources use
#
# A static library drops a translation unit that nothing refers to, and a registration table is such
# a unit: its one initialiser fills the class registry, and the rest of the process only asks the
# registry by abstract name. The table is therefore compiled as the OBJECT library
# <name>_registrations and handed to every binary that links <name> (directly or through another
# library) as object files on its link line, where the linker keeps it and whatever it refers to.
# Binaries link the libraries by name, with no whole-archive rules.
#
# The table is compiled with the library's own include directories, definitions and options, read
# from the library target, so it needs no link of its own to it (that link would run back through
# the object files it exports).
function(yk_add_library name)
  cmake_parse_arguments(ARG "" "" "REGISTRATIONS;SOURCES;PUBLIC;PRIVATE" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "yk_add_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE yk_warnings ${ARG_PRIVATE})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC})
  # Set by the top-level CMakeLists.txt in a tree that builds the fuzz targets.
  if(YK_FUZZ_INSTRUMENTATION)
    target_compile_options(${name} PRIVATE ${YK_FUZZ_INSTRUMENTATION})
  endif()
  if(ARG_REGISTRATIONS)
    set(registrations ${name}_registrations)
    add_library(${registrations} OBJECT ${ARG_REGISTRATIONS})
    # The table stays one translation unit of its own, in unity builds too.
    set_target_properties(${registrations} PROPERTIES UNITY_BUILD OFF)
    target_link_libraries(${registrations} PRIVATE yk_warnings)
    target_include_directories(${registrations} PRIVATE $<TARGET_PROPERTY:${name},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${registrations} PRIVATE $<TARGET_PROPERTY:${name},COMPILE_DEFINITIONS>)
    target_compile_options(${registrations} PRIVATE $<TARGET_PROPERTY:${name},COMPILE_OPTIONS>)
    target_link_libraries(${name} INTERFACE $<TARGET_OBJECTS:${registrations}>)
  endif()
endfunction()
