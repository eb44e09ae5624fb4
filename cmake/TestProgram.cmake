# quorvin_test_program(<target> <source>...
#                      [LIBRARIES <library>...] [DRIVER <driver library target>]
#                      [PREFIX <prefix>] [LABEL <label>] [TIMEOUT <seconds>]
#                      [OWN_MAIN] [OFFSCREEN])
#
# A GoogleTest program built with the project's warnings, each of its cases a
# ctest test named <prefix><Suite>.<Case>. The cases are listed when ctest
# runs rather than after the build, so that building never runs a test
# program (a sanitizer build, a build with no display).
#   LIBRARIES         what the program links before GoogleTest, in this order
#                     (link options such as -Wl,--no-as-needed may stand
#                     among them)
#   OWN_MAIN          the program has a main() of its own: GoogleTest without
#                     its main() is linked instead
#   DRIVER            the driver library the link layer's driver functions
#                     come from (the QUORVIN_DRIVER property), for a program
#                     that links that layer and brings none of its own
#   LABEL, TIMEOUT    for every case (ctest's own timeout otherwise)
#   OFFSCREEN         the cases run on Qt's offscreen platform; without it
#                     they see the environment ctest was started in (a
#                     program that starts its own display, or decides
#                     whether one can be had)
include(GoogleTest)

function(quorvin_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "OWN_MAIN;OFFSCREEN"
                        "DRIVER;PREFIX;LABEL;TIMEOUT" "LIBRARIES")
  add_executable(${target} ${arg_UNPARSED_ARGUMENTS})
  if(arg_OWN_MAIN)
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
  endif()
  target_compile_options(${target} PRIVATE ${QUORVIN_WARNINGS})
  if(arg_DRIVER)
    set_target_properties(${target} PROPERTIES QUORVIN_DRIVER ${arg_DRIVER})
  endif()

  set(discovery DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES)
  if(arg_PREFIX)
    list(APPEND discovery TEST_PREFIX ${arg_PREFIX})
  endif()
  set(properties)
  if(arg_OFFSCREEN)
    list(APPEND properties ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  if(arg_LABEL)
    list(APPEND properties LABELS ${arg_LABEL})
  endif()
  if(arg_TIMEOUT)
    list(APPEND properties TIMEOUT ${arg_TIMEOUT})
  endif()
  if(properties)
    list(PREPEND discovery PROPERTIES ${properties})
  endif()
  gtest_discover_tests(${target} ${discovery})
endfunction()
