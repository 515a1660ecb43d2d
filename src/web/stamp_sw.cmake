# The build's stamp: a hash of every file of the site (index.html and sw.js
# as their templates, before the stamp goes in), written into index.html for
# the page to show and into sw.js as its cache's name, with the files the
# service worker keeps (all but UNKEPT) and the hash of each; and into
# index.html, everything the page will
# fetch, asked for at once as its head is read rather than each after the one
# that names it. The WebAssembly comes through wasm.js, which index.html asks
# for first and runs as it arrives (a preload of the WebAssembly itself WebKit
# would not hand to the fetch that needs it, and would fetch twice), and the
# table's database starts opening with store.js, run the same way.
#   cmake -DSITE=dir -DSHELL=dir -DFILES=a,b,... -DUNKEPT=c,... -DVERSION=x.y.z -P stamp_sw.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "," ";" files "${FILES}")
string(REPLACE "," ";" unkept "${UNKEPT}")
file(SHA256 ${SHELL}/sw.js parts)
set(listed "")
set(preloads "")
# The modules index.html runs at once, as they arrive, ask for themselves.
file(READ ${SHELL}/index.html page)
string(REGEX MATCHALL "<script type=\"module\" src=\"[^\"]+\" async>" early "${page}")
string(REGEX REPLACE "<script type=\"module\" src=\"([^\"]+)\" async>" "\\1" early "${early}")
foreach(f ${files})
  if(f STREQUAL "kestrix.js")
    string(APPEND preloads "<link rel=\"preload\" href=\"${f}\" as=\"script\">\n")
  elseif(f MATCHES "\\.js$" AND NOT f IN_LIST early)
    string(APPEND preloads "<link rel=\"modulepreload\" href=\"${f}\">\n")
  endif()
  if(f STREQUAL "index.html")
    file(SHA256 ${SHELL}/${f} h)
  else()
    file(SHA256 ${SITE}/${f} h)
    if(NOT f IN_LIST unkept)
      string(SUBSTRING ${h} 0 32 kept)
      string(APPEND listed ",\n  [\"${f}\", \"${kept}\"]")
    endif()
  endif()
  string(APPEND parts ${h})
endforeach()
# The version is part of the build's identity too.
string(APPEND parts ${VERSION})
string(SHA256 stamp "${parts}")
string(SUBSTRING ${stamp} 0 16 stamp)
file(READ ${SHELL}/sw.js text)
string(REPLACE "@STAMP@" ${stamp} text "${text}")
string(SUBSTRING "${listed}" 1 -1 listed)
string(REPLACE "@FILES@" "${listed}\n" text "${text}")
file(WRITE ${SITE}/sw.js "${text}")
file(READ ${SHELL}/index.html text)
string(REPLACE "@STAMP@" ${stamp} text "${text}")
string(REPLACE "@VERSION@" ${VERSION} text "${text}")
string(STRIP "${preloads}" preloads)
string(REPLACE "@PRELOADS@" "${preloads}" text "${text}")
file(WRITE ${SITE}/index.html "${text}")
