# Holds one library of the build to its layer (design.md, "Layers").
#
# Every source of TARGET is preprocessed with its own compile command (from
# compile_commands.json) and with -dI, so that the check sees what the
# compiler sees: the files each translation unit reads and the #include
# lines that each of them holds, after conditional compilation.
#
#   ALLOW     project files (paths relative to the source folder, a trailing
#             "/" for a folder, "<build>/" for the build folder) that the
#             sources may read; empty for any
#   DENY      project files that they may not read, even where ALLOW lets them
#   PORTABLE  no project file that the sources read includes an operating
#             system, desktop or network library header by itself
#
# A source that does not preprocess fails the check too: a portable layer
# has no GTK, GIO or X11 include folders at all.
#
# cmake -DCOMPILE_COMMANDS=<json> -DSOURCE_DIR=<dir> -DBINARY_DIR=<dir>
#       -DTARGET=<library> [-DALLOW=a|b] [-DDENY=a|b] [-DPORTABLE=ON]
#       -DWORK_DIR=<dir> -P check_layers.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var COMPILE_COMMANDS SOURCE_DIR BINARY_DIR TARGET WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_layers.cmake needs -D${var}=...")
  endif()
endforeach()
string(REPLACE "|" ";" ALLOW "${ALLOW}")
string(REPLACE "|" ";" DENY "${DENY}")

# Headers of the operating system (POSIX and Linux) and of the desktop and
# network libraries; the standard C and C++ headers stay allowed.
set(system_header_regex
  "^((unistd|fcntl|dirent|pwd|grp|poll|spawn|sched|pthread|semaphore|termios|dlfcn|glob|libgen|netdb|syslog|strings|wordexp|fnmatch|ftw|utime|utmp|ifaddrs|mqueue|aio|elf|link|malloc|mntent|paths|err|error|sysexits)\\.h|(sys|arpa|netinet|net|linux|asm|asm-generic|bits)/.*)$")
set(library_header_regex
  "^((glib|glib-object|glib-unix|gio|gtk|gdk|archive|archive_entry|cairo|pango|libsoup|xcb|Xlib)\\.h|(gtk|gdk|gdk-pixbuf|gdkx|gio|gio-unix-2\\.0|glib|gobject|gmodule|webkit2|webkit|JavaScriptCore|jsc|libsoup|libsoup-[0-9.]+|X11|xcb|curl|libayatana-appindicator|libappindicator|atk|cairo|pango)/.*)$")

# The path of `file` as the rules name it, or empty for a file outside the
# project (a system or library header, <built-in>).
function(project_name file out)
  set(name "")
  if(file MATCHES "/\\.\\.?/")
    cmake_path(NORMAL_PATH file)
  endif()
  string(LENGTH "${BINARY_DIR}/" build_length)
  string(LENGTH "${SOURCE_DIR}/" source_length)
  string(FIND "${file}" "${BINARY_DIR}/" at_build)
  string(FIND "${file}" "${SOURCE_DIR}/" at_source)
  # The build folder may lie inside the source folder, so it goes first.
  if(at_build EQUAL 0)
    string(SUBSTRING "${file}" ${build_length} -1 rest)
    set(name "<build>/${rest}")
  elseif(at_source EQUAL 0)
    string(SUBSTRING "${file}" ${source_length} -1 name)
  endif()
  set(${out} "${name}" PARENT_SCOPE)
endfunction()

# Whether `name` is `pattern` or lies in the folder `pattern` ends in "/".
function(matches_any name patterns out)
  set(hit FALSE)
  foreach(pattern IN LISTS patterns)
    if(pattern MATCHES "/$")
      string(FIND "${name}" "${pattern}" at)
      if(at EQUAL 0)
        set(hit TRUE)
      endif()
    elseif(name STREQUAL pattern)
      set(hit TRUE)
    endif()
  endforeach()
  set(${out} ${hit} PARENT_SCOPE)
endfunction()

file(READ "${COMPILE_COMMANDS}" db)
string(JSON count LENGTH "${db}")
math(EXPR last "${count} - 1")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(problems "")
set(reported "")  # "<file>|<header>" of the includes found so far
set(checked 0)
foreach(i RANGE ${last})
  string(JSON command GET "${db}" ${i} command)
  if(NOT command MATCHES " -o CMakeFiles/${TARGET}\\.dir/")
    continue()
  endif()
  string(JSON source GET "${db}" ${i} file)
  string(JSON directory GET "${db}" ${i} directory)
  project_name("${source}" source_name)

  # The compile command, preprocessing only, with the #include lines kept.
  separate_arguments(args UNIX_COMMAND "${command}")
  set(preprocess "")
  set(skip FALSE)
  foreach(arg IN LISTS args)
    if(skip)
      set(skip FALSE)
    elseif(arg STREQUAL "-o" OR arg STREQUAL "-MF" OR arg STREQUAL "-MT" OR arg STREQUAL "-MQ")
      set(skip TRUE)
    elseif(NOT arg MATCHES "^-(c|MD|MMD)$")
      list(APPEND preprocess "${arg}")
    endif()
  endforeach()
  set(out "${WORK_DIR}/${TARGET}-${i}.i")
  execute_process(COMMAND ${preprocess} -E -dI -o "${out}"
    WORKING_DIRECTORY "${directory}" RESULT_VARIABLE rc ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    string(STRIP "${error}" error)
    string(APPEND problems "\n  ${source_name} does not build within its layer:\n${error}")
    continue()
  endif()
  math(EXPR checked "${checked} + 1")

  file(STRINGS "${out}" lines REGEX "^(# [0-9]+ \"|#include|#import)")
  file(REMOVE "${out}")
  set(current "")  # the project file whose lines come now; empty outside the project
  set(current_path "")
  set(seen "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^# [0-9]+ \"([^\"]*)\"")
      set(current_path "${CMAKE_MATCH_1}")
      if(current_path MATCHES "//$")
        continue()  # the working folder, which -g records
      endif()
      project_name("${current_path}" current)
      if(current STREQUAL "" OR current STREQUAL source_name OR current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen "${current}")
      set(allowed TRUE)
      if(ALLOW)
        matches_any("${current}" "${ALLOW}" allowed)
      endif()
      matches_any("${current}" "${DENY}" denied)
      if(NOT allowed OR denied)
        string(APPEND problems "\n  ${source_name} reads ${current}, which lies outside the layers below ${TARGET}")
      endif()
    elseif(PORTABLE AND NOT current STREQUAL "" AND line MATCHES "^#(include|include_next|import) *([<\"])([^>\"]*)[>\"]")
      set(header "${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_2 STREQUAL "\"")
        # A quoted name of the project's own (such as "net/config.hpp") is no
        # system header.
        cmake_path(GET current_path PARENT_PATH includer_dir)
        if(EXISTS "${includer_dir}/${header}" OR EXISTS "${SOURCE_DIR}/src/${header}"
           OR EXISTS "${BINARY_DIR}/generated/${header}")
          continue()
        endif()
      endif()
      if((header MATCHES "${system_header_regex}" OR header MATCHES "${library_header_regex}")
         AND NOT "${current}|${header}" IN_LIST reported)
        list(APPEND reported "${current}|${header}")
        string(APPEND problems "\n  ${current} includes <${header}> (read by ${source_name}), "
          "but ${TARGET} is portable: the operating system is reached through src/platform/")
      endif()
    endif()
  endforeach()
endforeach()

if(checked EQUAL 0 AND problems STREQUAL "")
  message(FATAL_ERROR "No source of ${TARGET} in ${COMPILE_COMMANDS}")
endif()
if(NOT problems STREQUAL "")
  message(FATAL_ERROR "${TARGET} breaks the layers:${problems}")
endif()
message(STATUS "${TARGET}: ${checked} sources within their layer")
