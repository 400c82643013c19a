# Makes the page one file: the module's bytes, as base64, and the scripts,
# joined into one module in the order given (each one's imports are the
# scripts before it, so its import lines go, each one line, and its exports become plain
# declarations), are put into the page template.
#   cmake -DPAGE=page.html -DMODULE=core.wasm -DSCRIPTS="a.js;b.js" -DOUTPUT=out.html -P inline_page.cmake
cmake_minimum_required(VERSION 3.20)
execute_process(COMMAND base64 -w0 ${MODULE}
                OUTPUT_VARIABLE module_base64
                RESULT_VARIABLE encoded)
if(NOT encoded EQUAL 0)
    message(FATAL_ERROR "base64 of ${MODULE} failed")
endif()

set(script "")
foreach(file IN LISTS SCRIPTS)
    file(READ ${file} text)
    get_filename_component(name ${file} NAME)
    set(text "\n${text}")
    string(REGEX REPLACE "\nimport [^\n]*" "" text "${text}")
    string(REGEX REPLACE "\nexport " "\n" text "${text}")
    string(APPEND script "// ${name}${text}")
endforeach()
# One module now: no two scripts may declare a name at their top level.
string(REGEX MATCHALL "\n(async )?(const|let|function|class) [A-Za-z_0-9]+" declared "\n${script}")
set(names "")
foreach(declaration IN LISTS declared)
    string(REGEX REPLACE ".* " "" name "${declaration}")
    if(name IN_LIST names)
        message(FATAL_ERROR "two scripts of the page declare ${name}")
    endif()
    list(APPEND names ${name})
endforeach()
if(script MATCHES "</script")
    message(FATAL_ERROR "a script holds </script, which would end it in the page")
endif()

file(READ ${PAGE} page)
string(REPLACE "@CORE_MODULE_BASE64@" "${module_base64}" page "${page}")
string(REPLACE "@PAGE_SCRIPT@" "${script}" page "${page}")
file(WRITE ${OUTPUT} "${page}")
