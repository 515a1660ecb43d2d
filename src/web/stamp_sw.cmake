# The build's stamp: a hash of every file of the site (index.html and sw.js
# as their templates, before the stamp goes in), written into index.html for
# the page to show and into sw.js as its cache's name, with the list of files
# the service worker keeps; and into index.html, everything the page will
# fetch, asked for at once as its head is read rather than each after the one
# that names it (the WebAssembly first, the longest to come).
#   cmake -DSITE=dir -DSHELL=dir -DFILES=a,b,... -P stamp_sw.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" files "${FILES}")
file(SHA256 ${SHELL}/sw.js parts)
set(listed "")
set(preloads "")
foreach(f ${files})
  if(f STREQUAL "kestrix.wasm")
    string(PREPEND preloads "<link rel=\"preload\" href=\"${f}\" as=\"fetch\" type=\"application/wasm\" crossorigin>\n")
  elseif(f STREQUAL "kestrix.js")
    string(APPEND preloads "<link rel=\"preload\" href=\"${f}\" as=\"script\">\n")
  elseif(f MATCHES "\\.js$")
    string(APPEND preloads "<link rel=\"modulepreload\" href=\"${f}\">\n")
  endif()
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
string(STRIP "${preloads}" preloads)
string(REPLACE "@PRELOADS@" "${preloads}" text "${text}")
file(WRITE ${SITE}/index.html "${text}")
