# Makes the disk window page of the backdrop benchmark from ui/'s, with
# backdrop_bench.js loaded after the page's own scripts:
#
#   cmake -DIN=<ui>/disk-window/index.html -DOUT=<file> -P backdrop_bench.cmake
set(loader_tag "<script defer src=\"renderer.js\"></script>")
file(READ "${IN}" page)
string(FIND "${page}" "${loader_tag}" at)
if(at LESS 0)
  message(FATAL_ERROR "${IN} must load the page as ${loader_tag}")
endif()
string(REPLACE "${loader_tag}"
  "${loader_tag}\n<script defer src=\"../shared/backdrop-bench.js\"></script>"
  page "${page}")
file(WRITE "${OUT}" "${page}")
