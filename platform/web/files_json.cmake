# Writes the web folder's show/files.json: the show's files with their sizes
# and the sizes of the program (both builds: "program" for the page's own
# thread, "blocking" for the worker), so that the page's progress bar knows the whole
# load from the start.
#   cmake -DNAMES=names.json -DOUT=web_folder -P files_json.cmake
# NAMES is a JSON list of the file names in OUT/show.
file(READ ${NAMES} names_json)
string(JSON count LENGTH "${names_json}")
math(EXPR last "${count} - 1")
set(entries)
foreach(i RANGE ${last})
  string(JSON name GET "${names_json}" ${i})
  file(SIZE ${OUT}/show/${name} size)
  list(APPEND entries "[\"${name}\", ${size}]")
endforeach()
list(JOIN entries ",\n  " entries_json)
file(SIZE ${OUT}/teasreel.wasm program_size)
file(SIZE ${OUT}/teasreel-blocking.wasm blocking_size)
file(WRITE ${OUT}/show/files.json.new
     "{\"program\": ${program_size}, \"blocking\": ${blocking_size}, \"files\": [\n  ${entries_json}\n]}\n")
file(RENAME ${OUT}/show/files.json.new ${OUT}/show/files.json)
