# tarnwell_library(<name> DIRS <dir>... [LIBS <lib>...])
# One static library per area, made from every .cpp/.c below its folders.
function(tarnwell_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${TARNWELL_ROOT}/Include ${TARNWELL_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${TARNWELL_ROOT}/Include ${TARNWELL_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# tarnwell_bundle(<target> <BundleName> <identifier> <version> <destination folder>)
# Lays a program out as Name.app/Contents/{MacOS,Info.plist,Resources}.
function(tarnwell_bundle target bundle identifier version destination)
  set(app ${destination}/${bundle}.app)
  set(TARNWELL_BUNDLE_EXECUTABLE $<TARGET_FILE_NAME:${target}>)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${app}/Contents/MacOS)
  set(plist ${CMAKE_CURRENT_BINARY_DIR}/${target}.Info.plist)
  file(GENERATE OUTPUT ${app}/Contents/Info.plist CONTENT
"<?xml version=\"1.0\" encoding=\"UTF-8\"?>
<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">
<plist version=\"1.0\">
<dict>
	<key>CFBundleExecutable</key>
	<string>$<TARGET_FILE_NAME:${target}></string>
	<key>CFBundleIdentifier</key>
	<string>${identifier}</string>
	<key>CFBundleVersion</key>
	<string>${version}</string>
	<key>TarnwellFileVersion</key>
	<string>${version}</string>
</dict>
</plist>
")
  file(MAKE_DIRECTORY ${app}/Contents/Resources)
endfunction()
