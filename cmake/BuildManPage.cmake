# Turns one scdoc source into a compressed man page:
#   cmake -DSCDOC=... -DGZIP=... -DEPOCH=... -DSOURCE=x.1.scd -DOUTPUT=x.1.gz -P BuildManPage.cmake
# The date comes from EPOCH and gzip stores no name or time, so the bytes
# depend on the source alone.
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
get_filename_component(dir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${OUTPUT}.roff
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.roff)
  message(FATAL_ERROR "scdoc failed on ${SOURCE}: ${errors}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -c ${OUTPUT}.roff OUTPUT_FILE ${OUTPUT}.part
                RESULT_VARIABLE status)
file(REMOVE ${OUTPUT}.roff)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.part)
  message(FATAL_ERROR "gzip failed on the page of ${SOURCE}")
endif()
file(RENAME ${OUTPUT}.part ${OUTPUT})
