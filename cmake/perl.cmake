# Embedding flags come from the installed perl itself, so the interpreter we
# link is exactly the one whose modules the hook scripts will load.
find_program(PERL_EXECUTABLE perl REQUIRED)
execute_process(COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ccopts
                OUTPUT_VARIABLE NARVO_PERL_CCOPTS OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${PERL_EXECUTABLE} -MExtUtils::Embed -e ldopts
                OUTPUT_VARIABLE NARVO_PERL_LDOPTS OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(NARVO_PERL_CCOPTS UNIX_COMMAND "${NARVO_PERL_CCOPTS}")
separate_arguments(NARVO_PERL_LDOPTS UNIX_COMMAND "${NARVO_PERL_LDOPTS}")
# Perl's own flags carry options that fight ours (-D_FORTIFY_SOURCE, -O2, -fstack-protector);
# keep only include paths and defines that the headers need.
set(_kept "")
foreach(opt IN LISTS NARVO_PERL_CCOPTS)
  if(opt MATCHES "^-I" OR opt MATCHES "^-D_REENTRANT" OR opt MATCHES "^-D_GNU_SOURCE"
     OR opt MATCHES "^-D_LARGEFILE" OR opt MATCHES "^-D_FILE_OFFSET_BITS")
    list(APPEND _kept "${opt}")
  endif()
endforeach()
set(NARVO_PERL_CCOPTS "${_kept}")
