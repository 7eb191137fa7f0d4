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
  tw_batch_sources(tw_${name})
  if(M_TESTS)
    tw_test_executable(tw_${name}_tests SOURCES ${M_TESTS} LINKS tw_${name} ${M_TEST_LINKS})
  endif()
endfunction()

# tw_test_executable(<target> SOURCES ... LINKS ...): a GoogleTest program registered with ctest.
function(tw_test_executable target)
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LINKS} GTest::gmock GTest::gtest_main Threads::Threads)
  tw_batch_sources(${target})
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

# tw_batch_sources(<target>): compiles the target's .cpp files in batches of TW_BATCH_SIZE, each batch
# one generated file that includes them, so the heavy headers most files share (Asio, Beast, JSON,
# GoogleTest) are read and their templates compiled once a batch instead of once a file. A file that
# cannot share a batch (a name at file scope that another file of the target also defines, say) has
# the source property SKIP_UNITY_BUILD_INCLUSION and is compiled on its own, as are generated files.
#
# CMake's own UNITY_BUILD includes the files by absolute path, which puts the checkout's path into
# __FILE__ and so into every test object: the compiler cache could then never reuse an object built in
# another checkout. These batches include the files by their path relative to the batch file instead.
function(tw_batch_sources target)
  if(NOT TW_BATCH_SIZE GREATER 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(kept)
  set(batched)
  foreach(src ${sources})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(generated ${src} GENERATED)
    if(src MATCHES "\\.cpp$" AND NOT skip AND NOT generated)
      list(APPEND batched ${abs})
    else()
      list(APPEND kept ${src})
    endif()
  endforeach()
  list(LENGTH batched count)
  if(count LESS 2)
    return()
  endif()

  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.batches)
  set(batches)
  set(index 0)
  set(in_batch 0)
  set(text "")
  foreach(abs ${batched})
    file(RELATIVE_PATH rel ${dir} ${abs})
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL TW_BATCH_SIZE)
      tw_write_batch(${dir}/batch_${index}.cpp "${text}")
      list(APPEND kept ${dir}/batch_${index}.cpp)
      list(APPEND batches ${dir}/batch_${index}.cpp)
      math(EXPR index "${index} + 1")
      set(in_batch 0)
      set(text "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    tw_write_batch(${dir}/batch_${index}.cpp "${text}")
    list(APPEND kept ${dir}/batch_${index}.cpp)
    list(APPEND batches ${dir}/batch_${index}.cpp)
  endif()
  # g++ takes every file a batch includes for a header and so warns about each type in an unnamed
  # namespace that a member of another type names (-Wsubobject-linkage); in a .cpp file that is fine.
  set_source_files_properties(${batches} PROPERTIES COMPILE_OPTIONS -Wno-subobject-linkage)
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
endfunction()

# Writes a batch file only when its text changed, so configuring again rebuilds nothing.
function(tw_write_batch path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
