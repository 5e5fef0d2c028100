# Turns the user guide's Markdown source into the HTML page the Help command opens:
#   cmake -DCMARK=<cmark> -DSRC=<guide.md> -DOUT=<Tessaloon.htm> -P BuildGuide.cmake
# The page is written beside its final name and renamed over it, so a failed build never
# leaves half a page.
execute_process(COMMAND ${CMARK} --unsafe ${SRC} OUTPUT_VARIABLE body RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmark failed on ${SRC}: ${rc}")
endif()
set(page "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>Tessaloon user guide</title>
<style>
body { font-family: sans-serif; max-width: 46em; margin: 2em auto; padding: 0 1em; line-height: 1.45; color: #222; }
h1, h2, h3, h4 { color: #1d4f7a; }
h2 { border-bottom: 1px solid #ccd; padding-bottom: .2em; margin-top: 1.8em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #ccd; padding: .3em .6em; text-align: left; vertical-align: top; }
code { background: #f2f2f5; padding: 0 .2em; }
</style>
</head>
<body>
${body}</body>
</html>
")
get_filename_component(dir ${OUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(WRITE ${OUT}.tmp "${page}")
file(RENAME ${OUT}.tmp ${OUT})
