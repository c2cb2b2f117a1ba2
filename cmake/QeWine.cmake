# Windows programs of a cross build run under wine, in a 32-bit prefix of their own
# inside the build tree (made here once, so that parallel tests never race to make
# it), with wine's own diagnostics off. Test registration and gtest discovery take
# the command from CMAKE_CROSSCOMPILING_EMULATOR: the wine-run script made here.
find_program(QE_WINE wine REQUIRED)
find_program(QE_WINEBOOT wineboot REQUIRED)
find_program(QE_WINESERVER wineserver REQUIRED)
find_program(QE_FLOCK flock REQUIRED)
set(QE_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
# No .NET or HTML engine: nothing here needs them, and wine would try to install them.
set(qe_wine_environment "WINEPREFIX=${QE_WINEPREFIX}" WINEARCH=win32 WINEDEBUG=-all
    "WINEDLLOVERRIDES=mscoree,mshtml=")
if(NOT EXISTS "${QE_WINEPREFIX}/system.reg")
  message(STATUS "Creating the wine prefix ${QE_WINEPREFIX}")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${qe_wine_environment} ${QE_WINEBOOT} -i
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${qe_wine_environment} ${QE_WINESERVER} -w)
  if(NOT status EQUAL 0 OR NOT EXISTS "${QE_WINEPREFIX}/system.reg")
    message(FATAL_ERROR "wineboot could not create ${QE_WINEPREFIX}: ${errors}")
  endif()
endif()

# A wine session's first program starts wine's services, which keep its standard
# streams open until the session ends, and ctest waits for a test's streams to close.
# Debian's wineserver ends a session the moment its last program exits, so each test
# would start one and wait seconds for it. The script keeps one session for the run
# instead: started under a lock, with its services' streams on /dev/null, and ending
# 30 seconds after its last program. What the session starts must not inherit the
# lock's descriptor: it would hold the lock for as long as the session lives. The
# program's output is passed on when it has ended (see the retry below), unless
# QE_WINE_RUN_STREAM is set: a server whose printed lines its caller reads while it runs
# gets wine's streams as they are, and no second run.
set(QE_WINE_RUN "${CMAKE_BINARY_DIR}/wine-run")
set(exports "")
foreach(assignment IN LISTS qe_wine_environment)
  string(APPEND exports "export \"${assignment}\"\n")
endforeach()
file(WRITE "${QE_WINE_RUN}" "#!/bin/sh
# Runs a Windows program of this build under wine (made by cmake/QeWine.cmake).
${exports}exec 9>\"${QE_WINEPREFIX}/session.lock\"
\"${QE_FLOCK}\" 9
if \"${QE_WINESERVER}\" -p30 </dev/null >/dev/null 2>&1 9>&-; then
    \"${QE_WINEBOOT}\" </dev/null >/dev/null 2>&1 9>&-
fi
exec 9>&-
[ -n \"$QE_WINE_RUN_STREAM\" ] && exec \"${QE_WINE}\" \"$@\"
# Status 139: wine itself died of SIGSEGV. Under heavy parallel load wine 8 now and
# then does so as a program ends; a Windows program's own fault ends it with the
# exception's code instead. Such a run is made again (at most twice), so that only
# the output of the run that counts reaches the caller.
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f \"$out\" \"$err\"' EXIT
for attempt in 1 2 3; do
    \"${QE_WINE}\" \"$@\" >\"$out\" 2>\"$err\"
    status=$?
    [ $status -eq 139 ] || break
done
cat \"$out\"
cat \"$err\" >&2
[ $status -eq 139 ] && echo \"wine-run: wine crashed (SIGSEGV) in three runs\" >&2
exit $status
")
file(CHMOD "${QE_WINE_RUN}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
     GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${QE_WINE_RUN}")
