# The build's stamp: a hash of every file of the site (index.html and sw.js
# as their templates, before the stamp goes in), written into index.html for
# the page to show and into sw.js as its cache's name, with the list of files
# the service worker keeps.
#   cmake -DSITE=dir -DSHELL=dir -DFILES=a,b,... -P stamp_sw.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" files "${FILES}")
file(SHA256 ${SHELL}/sw.js parts)
set(listed "")
foreach(f ${files})
  if(f STREQUAL "index.html")
    file(SHA256 ${SHELL}/${f} h)
  else()
    file(SHA256 ${SITE}/${f} h)
  endif()
  string(APPEND parts ${h})
  string(APPEND listed ", \"${f}\"")
endforeach()
string(SHA256 stamp "${parts}")
string(SUBSTRING ${stamp} 0 16 stamp)
file(READ ${SHELL}/sw.js text)
string(REPLACE "@STAMP@" ${stamp} text "${text}")
string(REPLACE "@FILES@" "\"./\"${listed}" text "${text}")
file(WRITE ${SITE}/sw.js "${text}")
file(READ ${SHELL}/index.html text)
string(REPLACE "@STAMP@" ${stamp} text "${text}")
file(WRITE ${SITE}/index.html "${text}")
