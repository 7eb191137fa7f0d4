# tw_module(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...] [TESTS ...] [TEST_LINKS ...])
#
# Declares the static library tw_<name> over the given sources. LINKS are the libraries its public
# headers need; PRIVATE_LINKS those only its .cpp files use. TESTS are *_test.cpp files beside the
# code; they become one executable tw_<name>_tests whose cases ctest runs one by one.
function(tw_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LINKS;PRIVATE_LINKS;TESTS;TEST_LINKS" ${ARGN})
  tw_existing(M_TESTS ${M_TESTS})
  add_library(tw_${name} STATIC ${M_SOURCES})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(tw_${name} PUBLIC ${M_LINKS} PRIVATE ${M_PRIVATE_LINKS})
  if(M_TESTS)
    tw_test_executable(tw_${name}_tests SOURCES ${M_TESTS} LINKS tw_${name} ${M_TEST_LINKS})
  endif()
endfunction()

# tw_test_executable(<target> SOURCES ... LINKS ...): a GoogleTest program registered with ctest.
function(tw_test_executable target)
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LINKS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# A test file that is not there yet (someone is still writing it) is left out with a warning rather
# than breaking the configuration of the whole tree.
function(tw_existing out)
  set(kept)
  foreach(f ${ARGN})
    if(IS_ABSOLUTE ${f})
      set(p ${f})
    else()
      set(p ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endif()
    if(EXISTS ${p})
      list(APPEND kept ${f})
    else()
      message(WARNING "tw: ${f} does not exist, left out")
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()
