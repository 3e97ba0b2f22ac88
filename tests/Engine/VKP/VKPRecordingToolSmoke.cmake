# The recording tool end to end: a small script written, played back, and a cut file refused.
#   cmake -DTOOL=<VKPRecordingTool> -DWORK=<scratch directory> -P VKPRecordingToolSmoke.cmake

file(MAKE_DIRECTORY ${WORK})
set(recording ${WORK}/smoke.rec)
file(WRITE ${WORK}/script.txt
  "# a channel's life and a marker\n"
  "header 1 2 3\n"
  "open 2 766964656f\n"
  "data 2 aabbcc\n"
  "\n"
  "marker\n"
  "data 2 -\n"
  "close 2\n"
  "data 9 01\n"
  "pause\n"
  "resume\n"
  "finish {\"title\": \"smoke\", \"count\": 7, \"ok\": true, \"ratio\": 0.25}\n")

function(expect_equal what actual expected)
  if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "${what}:\n--- got\n${actual}\n--- expected\n${expected}")
  endif()
endfunction()

execute_process(COMMAND ${TOOL} write ${recording} INPUT_FILE ${WORK}/script.txt
  OUTPUT_VARIABLE written RESULT_VARIABLE status)
expect_equal("write status" "${status}" "0")
expect_equal("write output" "${written}"
  "header 0\nopen 0\ndata 0\nmarker 0\ndata 0\nclose 0\ndata 0\npause 0\nresume 0\nfinish 0\n")

execute_process(COMMAND ${TOOL} play ${recording} 2 1 OUTPUT_VARIABLE played RESULT_VARIABLE status)
expect_equal("play status" "${status}" "0")
# The times vary; each packet line must carry one.
string(REGEX REPLACE "\n[0-9]+\\.[0-9][0-9][0-9] " "\n<ms> " played "${played}")
string(REGEX REPLACE "\"duration\": [0-9]+" "\"duration\": <ms>" played "${played}")
string(CONCAT expected
  "version 1 2 3\n"
  "info {\"count\": 7, \"duration\": <ms>, \"ok\": true, \"ratio\": 0.25, \"title\": \"smoke\"}\n"
  "<ms> open 2 766964656f\n<ms> data 2 06aabbcc\n<ms> marker\n<ms> data 2 00\n<ms> close 2\n"
  "<ms> data 9 0201\nend\n")
expect_equal("play output" "${played}" "${expected}")

# Files the reader refuses: no trailer (never finished), and no greeting (no header line).
foreach(script "header 1 2 3\ndata 2 aabbcc\n" "data 2 aabbccddeeff00112233445566778899\nfinish\n")
  file(WRITE ${WORK}/refused.txt "${script}")
  execute_process(COMMAND ${TOOL} write ${WORK}/refused.rec INPUT_FILE ${WORK}/refused.txt
    OUTPUT_QUIET RESULT_VARIABLE status)
  expect_equal("write status" "${status}" "0")
  execute_process(COMMAND ${TOOL} play ${WORK}/refused.rec OUTPUT_VARIABLE played RESULT_VARIABLE status)
  expect_equal("refused status" "${status}" "1")
  expect_equal("refused output" "${played}" "error -10143\n")
endforeach()

# A malformed line stops the script with status 2.
file(WRITE ${WORK}/malformed.txt "header 1 2 3\ndata two aa\nmarker\n")
execute_process(COMMAND ${TOOL} write ${WORK}/malformed.rec INPUT_FILE ${WORK}/malformed.txt
  OUTPUT_VARIABLE written ERROR_QUIET RESULT_VARIABLE status)
expect_equal("malformed status" "${status}" "2")
expect_equal("malformed output" "${written}" "header 0\n")
