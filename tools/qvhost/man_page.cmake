# Writes qvhost's manual page from its help texts: help2man reads
# `qvhost --help` and `--version`, and each command's own --help becomes a
# section of the page, so the page never says what the program does not.
# cmake -DQVHOST=... -DOUTPUT=qvhost.1 -P man_page.cmake
set(commands list describe render plot run check live manual validate)
set(include_file ${OUTPUT}.include)
file(WRITE ${include_file} "[DESCRIPTION]\nqvhost lists, describes, renders, plots, checks and plays the modules of the QV packs and patches of them, offline from sound and MIDI files or live as a JACK client, writes their manual, and validates the modules.\n\n[COMMANDS]\n")
# Run by its name, so that its usage lines say "qvhost", not the build's path.
get_filename_component(qvhost_dir ${QVHOST} DIRECTORY)
foreach(command ${commands})
  execute_process(COMMAND env PATH=${qvhost_dir}:$ENV{PATH} qvhost ${command} --help
                  OUTPUT_VARIABLE help RESULT_VARIABLE status)
  if(status EQUAL 0)
    # roff: backslashes are escapes, and a line that starts with a dot or a
    # quote is a request; a zero-width \& before every line keeps it text.
    string(REPLACE "\\" "\\e" help "${help}")
    string(REPLACE "\n" "\n\\&" help "${help}")
    file(APPEND ${include_file} ".SS ${command}\n.nf\n\\&${help}\n.fi\n")
  endif()
endforeach()
file(APPEND ${include_file} "[SEE ALSO]\nThe README and docs/ of the QV modules, and `qvhost describe ID` for each module's pins.\n")
execute_process(COMMAND help2man --no-info --section=1 --name "run and check the QV audio and MIDI modules"
                        --include ${include_file} --output ${OUTPUT} ${QVHOST}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed for ${QVHOST}")
endif()
