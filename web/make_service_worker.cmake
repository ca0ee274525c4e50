# Writes SITE/sw.js from TEMPLATE: the site's files, and a version made of their
# bytes, so that a new build replaces what a browser kept.
string(REPLACE "|" ";" FILES "${FILES}")
set(names "\"./\"")
set(digests "")
foreach(name ${FILES})
  file(SHA256 ${SITE}/${name} digest)
  string(APPEND digests ${digest})
  string(APPEND names ", \"${name}\"")
endforeach()
string(SHA256 version "${digests}")
string(SUBSTRING ${version} 0 16 SITE_VERSION)
set(SITE_FILES ${names})
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
