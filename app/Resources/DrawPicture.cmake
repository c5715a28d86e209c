# Draws one SVG source at scales 2 and 3: cmake -DRSVG_CONVERT=... -DSOURCE=x.svg -DOUTPUT=dir/NAME -P
# A source that does not draw leaves no picture behind and fails with its file name.
foreach(scale 2 3)
  set(png ${OUTPUT}@${scale}x.png)
  execute_process(
    COMMAND ${RSVG_CONVERT} --zoom=${scale} --format=png --output=${png}.part ${SOURCE}
    RESULT_VARIABLE result
    ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    file(REMOVE ${png}.part ${png})
    string(STRIP "${error}" error)
    message(FATAL_ERROR "picture source ${SOURCE} does not draw: ${error}")
  endif()
  file(RENAME ${png}.part ${png})
endforeach()
