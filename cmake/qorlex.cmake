# Build helpers shared by every folder.
#
# Product binaries land in ${QORLEX_PRODUCT_DIR}, versioned, stripped and signed; scripts/package makes
# the MSI package of that folder, with the registration of every COM server listed in com_servers.txt.
set(QORLEX_PRODUCT_DIR ${CMAKE_BINARY_DIR}/product)
set(QORLEX_TEST_DIR ${CMAKE_BINARY_DIR}/testbin)
file(MAKE_DIRECTORY ${QORLEX_PRODUCT_DIR} ${QORLEX_TEST_DIR})
# The side-by-side assembly of the product's classes (module/com/Qorlex.Automation.manifest.in); its
# version is the project's.
set(QORLEX_ASSEMBLY_NAME Qorlex.Automation)
# What every shipped binary's version resource says about it (cmake/version.rc.in); the version is the
# project's.
set(QORLEX_COMPANY "Halvorn")
set(QORLEX_PRODUCT_NAME "Qorlex Data Protection")
set(QORLEX_COPYRIGHT "Copyright (C) Halvorn. All rights reserved.")
set(QORLEX_DESCRIPTION_QorlexAutomation "Qorlex automation module")
set(QORLEX_DESCRIPTION_QorlexCore "Qorlex core service")
set(QORLEX_DESCRIPTION_QorlexDriverComm "Qorlex driver library")
set(QORLEX_DESCRIPTION_QorlexTagService "Qorlex tag service")
set(QORLEX_DESCRIPTION_QorlexShellExtension "Qorlex shell extension")
set(QORLEX_DESCRIPTION_QorlexShellUser "Qorlex shell extension user prompts")
set(QORLEX_DESCRIPTION_QorlexSelfExtractorStub "Qorlex self-extractor")
set(QORLEX_DESCRIPTION_qorcc64 "Qorlex crypto library")
set(QORLEX_DESCRIPTION_qorccf64 "Qorlex crypto library (FIPS mode)")
set(QORLEX_DESCRIPTION_qorlex "Qorlex command-line client")
set(QORLEX_DESCRIPTION_QorlexSampleClient "Qorlex sample client without registration")
# The installed binaries are stripped; their debug information stays in the build, one file each, found
# by a debugger through the binary's debuglink.
set(QORLEX_DEBUG_DIR ${CMAKE_BINARY_DIR}/debug)
file(MAKE_DIRECTORY ${QORLEX_DEBUG_DIR})
set_property(GLOBAL PROPERTY QORLEX_COM_SERVERS "")
set_property(GLOBAL PROPERTY QORLEX_PRODUCT_TARGETS "")

# qorlex_product(target [COM_SERVER]): the target is part of the installed product. Every product binary
# with code carries qorlex_thread_runtime (module/foundation/runtime), so that no load leaves anything
# behind when the binary is unloaded.
function(qorlex_product target)
  cmake_parse_arguments(P "COM_SERVER" "" "" ${ARGN})
  get_target_property(resource_only ${target} QORLEX_RESOURCE_ONLY)
  if(NOT resource_only)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:qorlex_thread_runtime>)
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${QORLEX_PRODUCT_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${QORLEX_PRODUCT_DIR}
    PREFIX "")
  qorlex_version_resource(${target})
  # Release form: the debug information moves into its own file, and what ships is stripped and signed.
  set(debug_file ${QORLEX_DEBUG_DIR}/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug_file}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${debug_file} $<TARGET_FILE:${target}>
    COMMAND ${CMAKE_COMMAND} -E env BUILD_DIR=${CMAKE_BINARY_DIR}/.. ${CMAKE_SOURCE_DIR}/scripts/sign
      $<TARGET_FILE:${target}>
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY QORLEX_PRODUCT_TARGETS ${target})
  if(P_COM_SERVER)
    set_property(GLOBAL APPEND PROPERTY QORLEX_COM_SERVERS "$<TARGET_FILE_NAME:${target}>")
  endif()
endfunction()

# qorlex_version_resource(target): a VERSIONINFO resource with the project's version. A resource
# library's resource is in the language its file name carries ("_0407"), the others' in US English.
function(qorlex_version_resource target)
  set(lang 0409)
  if(target MATCHES "_([0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f])$")
    set(lang ${CMAKE_MATCH_1})
  endif()
  string(TOUPPER ${lang} lang_hex)
  math(EXPR lang_primary "0x${lang} & 0x3FF" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR lang_sub "(0x${lang} >> 10) & 0x3F" OUTPUT_FORMAT HEXADECIMAL)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(file_type VFT_APP)
  else()
    set(file_type VFT_DLL)
  endif()
  if(DEFINED QORLEX_DESCRIPTION_${target})
    set(description "${QORLEX_DESCRIPTION_${target}}")
  elseif(target MATCHES "^oem")
    set(description "Qorlex partner texts")
  else()
    set(description "Qorlex language resources")
  endif()
  set(internal_name ${target})
  set(version_commas "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc
    INPUT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc.in)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
endfunction()

# qorlex_product_file(target source [name]): copy a plain file into the product folder when target builds.
function(qorlex_product_file target source)
  if(ARGC GREATER 2)
    set(name ${ARGV2})
  else()
    get_filename_component(name ${source} NAME)
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${source} ${QORLEX_PRODUCT_DIR}/${name})
endfunction()

# A resource-only DLL (string tables, no code).
function(qorlex_resource_dll target)
  add_library(${target} SHARED ${ARGN})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C QORLEX_RESOURCE_ONLY TRUE)
  target_link_options(${target} PRIVATE -nostdlib -Wl,--entry=0)
endfunction()

# qorlex_test(name SOURCES ... [LIBS ...] [LABELS ...] [VOLUME]): a GoogleTest suite run under Wine.
# VOLUME marks suites that need the protected volume mounted (drive named by QORLEX_VOLUME, default Q:).
function(qorlex_test name)
  cmake_parse_arguments(T "VOLUME" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qorlex_testing ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QORLEX_TEST_DIR})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  set(labels ${T_LABELS})
  if(T_VOLUME)
    list(APPEND labels volume)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}")
endfunction()

# qorlex_prefix_fixture(NAME [NO_REGISTER] [VOLUME]): a prefix of its own for the suites that require the
# ctest fixture NAME_prefix: build/NAME-prefix (in NAME_prefix after the call), made before them and
# stopped after them by scripts/session.sh, the same rules scripts and benches use. NO_REGISTER: no COM
# server registered; VOLUME: with a protected volume of its own as drive Q: (both tests labelled volume).
function(qorlex_prefix_fixture name)
  cmake_parse_arguments(F "NO_REGISTER;VOLUME" "" "" ${ARGN})
  get_filename_component(build_dir ${CMAKE_BINARY_DIR}/.. ABSOLUTE)
  set(dir ${build_dir}/${name}-prefix)
  set(options "")
  set(labels "")
  if(F_NO_REGISTER)
    list(APPEND options --no-register)
  endif()
  if(F_VOLUME)
    list(APPEND options --volume)
    set(labels volume)
  endif()
  list(JOIN options " " options)
  set(session "source \"$0/env.sh\" && source \"$0/session.sh\"")
  add_test(NAME ${name}_prefix_setup
    COMMAND bash -c "${session} && session_up \"$1\" ${options} >/dev/null" ${CMAKE_SOURCE_DIR}/scripts ${dir})
  add_test(NAME ${name}_prefix_cleanup
    COMMAND bash -c "${session} && session_down \"$1\" >/dev/null" ${CMAKE_SOURCE_DIR}/scripts ${dir})
  set_tests_properties(${name}_prefix_setup PROPERTIES FIXTURES_SETUP ${name}_prefix
    ENVIRONMENT "BUILD_DIR=${build_dir}" LABELS "${labels}")
  set_tests_properties(${name}_prefix_cleanup PROPERTIES FIXTURES_CLEANUP ${name}_prefix
    ENVIRONMENT "BUILD_DIR=${build_dir}" LABELS "${labels}")
  set(${name}_prefix ${dir} PARENT_SCOPE)
endfunction()

function(qorlex_finish_product)
  get_property(servers GLOBAL PROPERTY QORLEX_COM_SERVERS)
  list(JOIN servers "\n" text)
  file(GENERATE OUTPUT ${QORLEX_PRODUCT_DIR}/com_servers.txt CONTENT "${text}\n")
  # The package's version (scripts/package) is the project's.
  file(WRITE ${CMAKE_BINARY_DIR}/package/version "${PROJECT_VERSION}\n")
endfunction()

# qorlex_subsystem(target deps...): every *.cpp of the calling folder builds into one static library.
function(qorlex_subsystem target)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${ARGN})
endfunction()
