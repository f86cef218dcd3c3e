# One static library per source folder, and one per room of the session
# engine (src/binkp/ and its sub-folders).  Each folder's files are compiled
# once and shared by both programs; only the platform folders differ between
# them.
function(narvo_folder_lib name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT srcs)
    set(srcs ${CMAKE_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC _GNU_SOURCE _FILE_OFFSET_BITS=64)
endfunction()

narvo_folder_lib(narvo_tools    src/tools)
narvo_folder_lib(narvo_ftn      src/ftn)
narvo_folder_lib(narvo_config   src/config)
narvo_folder_lib(narvo_outbound src/outbound)
narvo_folder_lib(narvo_net      src/net)
narvo_folder_lib(narvo_events   src/events)
narvo_folder_lib(narvo_binkp_wire      src/binkp/wire)
narvo_folder_lib(narvo_binkp_handshake src/binkp/handshake)
narvo_folder_lib(narvo_binkp_transfer  src/binkp/transfer)
narvo_folder_lib(narvo_binkp_session   src/binkp/session)
narvo_folder_lib(narvo_binkp    src/binkp)
narvo_folder_lib(narvo_daemon   src/daemon)
narvo_folder_lib(narvo_startup  src/main)

# The session engine's rooms, highest first.
set(narvo_binkp_rooms narvo_binkp_session narvo_binkp_transfer narvo_binkp_handshake
    narvo_binkp_wire narvo_binkp)
list(JOIN narvo_binkp_rooms "," narvo_binkp_group)

target_link_libraries(narvo_binkp_transfer PUBLIC ZLIB::ZLIB BZip2::BZip2)
target_link_libraries(narvo_net PUBLIC OpenSSL::Crypto ${RESOLV_LIB})

# The shared core: subsystems 1 and 2.  The folders call each other freely
# (the reader checks ports with the resolver), so the archives are linked
# as one group.
add_library(narvo_core INTERFACE)
target_link_libraries(narvo_core INTERFACE
  "$<LINK_GROUP:RESCAN,narvo_startup,narvo_daemon,${narvo_binkp_group},narvo_events,narvo_net,narvo_outbound,narvo_config,narvo_ftn,narvo_tools>"
  ZLIB::ZLIB BZip2::BZip2 OpenSSL::Crypto ${RESOLV_LIB})

# Platform seams: the forking process model for narvo, the single-task
# files for narvo-single.
narvo_folder_lib(narvo_multitask src/daemon/multitask)
narvo_folder_lib(narvo_single_task src/dos)

# The script layer and the stub that behaves as if no hook were defined.
narvo_folder_lib(narvo_perl_stub src/perlhooks/stub)
if(NARVO_WITH_PERL)
  narvo_folder_lib(narvo_perl src/perlhooks)
  target_compile_options(narvo_perl PRIVATE ${NARVO_PERL_CCOPTS} -Wno-pedantic)
  # As link libraries, not link options: options come before the archives
  # on the command line, where -lperl would resolve none of their symbols.
  target_link_libraries(narvo_perl INTERFACE ${NARVO_PERL_LDOPTS})
  set(NARVO_PERL_LAYER narvo_perl)
else()
  set(NARVO_PERL_LAYER narvo_perl_stub)
endif()

# Link set of each program, also used by the tests that run one of them.
add_library(narvo_full_platform INTERFACE)
target_link_libraries(narvo_full_platform INTERFACE
  "$<LINK_GROUP:RESCAN,narvo_multitask,${NARVO_PERL_LAYER},narvo_startup,narvo_daemon,${narvo_binkp_group},narvo_events,narvo_net,narvo_outbound,narvo_config,narvo_ftn,narvo_tools>"
  ZLIB::ZLIB BZip2::BZip2 OpenSSL::Crypto ${RESOLV_LIB})
add_library(narvo_single_platform INTERFACE)
target_link_libraries(narvo_single_platform INTERFACE
  "$<LINK_GROUP:RESCAN,narvo_single_task,narvo_perl_stub,narvo_startup,narvo_daemon,${narvo_binkp_group},narvo_events,narvo_net,narvo_outbound,narvo_config,narvo_ftn,narvo_tools>"
  ZLIB::ZLIB BZip2::BZip2 OpenSSL::Crypto ${RESOLV_LIB})

add_executable(narvo src/main/programs/narvo_main.cpp)
target_compile_definitions(narvo PRIVATE NARVO_PROFILE_PERL=$<BOOL:${NARVO_WITH_PERL}>)
target_link_libraries(narvo PRIVATE narvo_full_platform)

add_executable(narvo-single src/main/programs/narvo_single_main.cpp)
target_link_libraries(narvo-single PRIVATE narvo_single_platform)
