# cmake -DNM=nm -DMODULE=yarra-net.so -DOUT=file -P module_imports.cmake
#
# Writes the linker options with which the program defines and exports what
# the network module leaves for it: the undefined symbols that nm lists
# without a version, as the module's own libraries provide none of them.
# A symbol the program cannot define fails its link, not a later run.
execute_process(COMMAND ${NM} -D --undefined-only ${MODULE}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} cannot list the symbols of ${MODULE}")
endif()
string(REGEX MATCHALL " U [^@\n]+\n" imports "${listing}")
set(options "")
foreach(import IN LISTS imports)
  string(REGEX REPLACE "^ U ([^\n]+)\n$" "\\1" symbol "${import}")
  string(APPEND options "--require-defined=${symbol}\n--export-dynamic-symbol=${symbol}\n")
endforeach()
file(WRITE ${OUT} "${options}")
