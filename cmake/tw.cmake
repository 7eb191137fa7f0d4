# tw_module(<name> SOURCES ... [LINKS ...] [PRIVATE_LINKS ...] [TESTS ...] [TEST_LINKS ...])
#
# Declares the static library tw_<name> over the given sources. LINKS are the libraries its public
# headers need; PRIVATE_LINKS those only its .cpp files use. TESTS are *_test.cpp files beside the
# code; they become one executable tw_<name>_tests whose cases ctest runs in a few shards (see
# tw_test_executable).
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

# tw_test_executable(<target> SOURCES ... LINKS ...): a GoogleTest program registered with ctest as
# shards: entries <target>/<i>of<n>, each running every n-th case in one process (GoogleTest's
# GTEST_TOTAL_SHARDS/GTEST_SHARD_INDEX). A sanitized test program takes a second or two to start, more
# than most of its cases take to run, so one process per case spent most of the suite's time starting.
# The shard count only balances the load: whatever it is, every case runs exactly once. A failing
# shard's output names the failing cases ("[  FAILED  ] Suite.Case", or the last "[ RUN      ]" of a
# crash or a hang). One module:  ctest -R tw_<name>_tests. One case, or a pattern of them:
#   GTEST_FILTER='Suite.Case' ctest -R tw_<name>_tests --output-on-failure
# (shards that hold no matching case pass at once).
set(TW_TEST_CASES_PER_SHARD 24 CACHE STRING "About how many test cases one ctest entry runs in one process")
function(tw_test_executable target)
  cmake_parse_arguments(T "" "" "SOURCES;LINKS" ${ARGN})
  add_executable(${target} ${T_SOURCES})
  target_link_libraries(${target} PRIVATE ${T_LINKS} GTest::gmock GTest::gtest_main Threads::Threads)
  tw_batch_sources(${target})
  tw_test_code(${target})

  # The cases are counted from the sources at configure time, only to choose the shard count.
  set(cases 0)
  foreach(src ${T_SOURCES})
    get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    if(EXISTS ${abs})
      file(STRINGS ${abs} found REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)[ \t]*\\(")
      list(LENGTH found n)
      math(EXPR cases "${cases} + ${n}")
    endif()
  endforeach()
  math(EXPR shards "(${cases} + ${TW_TEST_CASES_PER_SHARD} - 1) / ${TW_TEST_CASES_PER_SHARD}")
  if(shards LESS 1)
    set(shards 1)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    math(EXPR number "${index} + 1")
    set(name ${target}/${number}of${shards})
    add_test(NAME ${name} COMMAND ${target})
    # A hang ends in the shard's time-out; the output's last "[ RUN      ]" names the case.
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}"
      TIMEOUT 600)
  endforeach()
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

# tw_test_code(<target>), for tests, their support libraries and benchmarks: g++ 12, optimizing,
# reports an overlap (-Wrestrict) in the std::string concatenation and assignment it inlines where
# there is none (its bugs 105329 and 105651). Test code builds its names and payloads that way at every
# turn ("C" + std::to_string(i) + "USDT"), so there alone, built by that compiler with optimization,
# that one warning is off; library code keeps it and silences each false report where it arises.
function(tw_test_code target)
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>)
endfunction()
