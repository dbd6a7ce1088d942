# Include folders. Every header is included by its path from the repository
# root ("Agent/Service/Http/HttpProtocolServer.h") or, for the public headers
# under Include/, from there ("Tarnwell/Sys/File/File.h"). The root itself is
# no include folder: each target gets a facade folder in the build tree that
# mirrors only its own folders at those paths (symbolic links), and a library
# exports its facade to the targets that link it. So a target sees the headers
# of what it links and nothing else, and an include that runs up a layer does
# not compile.
function(tarnwell_facade target scope)
  set(facade ${CMAKE_BINARY_DIR}/facades/${target})
  # Made anew at every configure, so a folder a library no longer names is
  # gone (the removal unlinks the links, never what they point to).
  file(REMOVE_RECURSE ${facade})
  foreach(folder IN LISTS ARGN)
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH inside ${TARNWELL_ROOT}/Include ${folder})
    if(inside MATCHES "^\\.\\./")
      file(RELATIVE_PATH inside ${TARNWELL_ROOT} ${folder})
    endif()
    get_filename_component(parent ${facade}/${inside} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${folder} ${facade}/${inside} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${facade})
endfunction()

# tarnwell_library(<name> DIRS <dir>... [EXCLUDE <dir>...] [HEADERS <dir>...] [LIBS <lib>...])
# One static library per area, made from every .cpp/.c below its folders.
# DIRS (relative to the calling folder) hold its sources and private headers;
# EXCLUDE names subfolders of them that another library (a higher layer)
# builds; HEADERS name its public header folders elsewhere (below Include/).
function(tarnwell_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;EXCLUDE;HEADERS;LIBS" ${ARGN})
  set(sources "")
  foreach(dir IN LISTS ARG_DIRS)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.c)
    list(APPEND sources ${found})
  endforeach()
  foreach(dir IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
  endforeach()
  tarnwell_record_folders(${name} TARNWELL_LIBRARIES ${ARG_DIRS} ${ARG_HEADERS})
  if(sources)
    add_library(${name} STATIC ${sources})
    tarnwell_warnings_fail(${name})
    if(TARNWELL_FUNCTION_SECTIONS)
      target_compile_options(${name} PRIVATE -ffunction-sections)
    endif()
    tarnwell_facade(${name} PUBLIC ${ARG_DIRS} ${ARG_HEADERS})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    tarnwell_facade(${name} INTERFACE ${ARG_DIRS} ${ARG_HEADERS})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS} Threads::Threads)
  endif()
endfunction()

# The product's own libraries and programs build without a warning: one
# fails the build. Third-party code and the tests keep plain warnings.
function(tarnwell_warnings_fail target)
  target_compile_options(${target} PRIVATE -Werror)
endfunction()

# A target with a precompiled header: the compiler cache takes such compiles
# only when told that the header's macros and time stamps may be trusted.
function(tarnwell_pch_cache target)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CMAKE_CXX_COMPILER_LAUNCHER}")
  endif()
endfunction()

# A program's own folder, for its headers (at their path from the root), and
# its warnings as errors.
function(tarnwell_program_headers target)
  tarnwell_warnings_fail(${target})
  tarnwell_record_folders(${target} TARNWELL_PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR})
  tarnwell_facade(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

# The link table: which folders each library and program holds and which of
# our libraries it links. The include check compares it with
# Tools/include-layers.txt, so the two cannot drift apart.
function(tarnwell_record_folders target list)
  set(relative "")
  foreach(folder IN LISTS ARGN)
    get_filename_component(folder ${folder} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH folder ${TARNWELL_ROOT} ${folder})
    list(APPEND relative ${folder})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ${list} ${target})
  set_property(GLOBAL PROPERTY TARNWELL_FOLDERS_${target} ${relative})
endfunction()

# Runs once the whole tree is configured: "library|program name | folders | libraries".
function(tarnwell_write_link_table)
  get_property(libraries GLOBAL PROPERTY TARNWELL_LIBRARIES)
  get_property(programs GLOBAL PROPERTY TARNWELL_PROGRAMS)
  set(table "")
  foreach(kind IN ITEMS library program)
    if(kind STREQUAL library)
      set(targets ${libraries})
    else()
      set(targets ${programs})
    endif()
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL INTERFACE_LIBRARY)
        get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
      else()
        get_target_property(links ${target} LINK_LIBRARIES)
      endif()
      set(ours "")
      foreach(link IN LISTS links)
        if(link IN_LIST libraries)
          list(APPEND ours ${link})
        endif()
      endforeach()
      get_property(folders GLOBAL PROPERTY TARNWELL_FOLDERS_${target})
      list(JOIN folders " " folders)
      list(JOIN ours " " ours)
      string(APPEND table "${kind} ${target} | ${folders} | ${ours}\n")
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/layer-links.txt "${table}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL tarnwell_write_link_table)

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
