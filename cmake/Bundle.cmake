# The application bundle: Ondrel.app/Contents/{Info.plist, MacOS/, Resources/}
# in the build tree, laid out by resources/ and installed as it is. Programs
# that belong in it put themselves into ${ONDREL_BUNDLE_DIR}/Contents/MacOS.
include(GNUInstallDirs)

set(ONDREL_BUNDLE_DIR ${CMAKE_BINARY_DIR}/Ondrel.app)

find_program(ONDREL_MSGFMT msgfmt REQUIRED)

# ondrel_catalogues(TARGET PO_FOLDER BUNDLE [TABLE name]): a target that
# compiles every <language>.po in PO_FOLDER with `msgfmt --check` into
# BUNDLE/Contents/Resources/locale/<language>/LC_MESSAGES/<table>.mo, where the
# string tables look for them (table "ondrel" unless given).
function(ondrel_catalogues target po_folder bundle)
  cmake_parse_arguments(ARG "" "TABLE" "" ${ARGN})
  if(NOT ARG_TABLE)
    set(ARG_TABLE ondrel)
  endif()
  file(GLOB po_files CONFIGURE_DEPENDS ${po_folder}/*.po)
  set(catalogues)
  foreach(po ${po_files})
    get_filename_component(language ${po} NAME_WE)
    set(folder ${bundle}/Contents/Resources/locale/${language}/LC_MESSAGES)
    add_custom_command(OUTPUT ${folder}/${ARG_TABLE}.mo
      COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
      COMMAND ${ONDREL_MSGFMT} --check -o ${folder}/${ARG_TABLE}.mo ${po}
      DEPENDS ${po} VERBATIM)
    list(APPEND catalogues ${folder}/${ARG_TABLE}.mo)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${catalogues})
endfunction()
