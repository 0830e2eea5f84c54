# Warnings and sanitizers apply to every target of the tree.
add_compile_options(-Wall -Wextra)
if(TOLVO_WERROR)
  add_compile_options(-Werror)
endif()

if((TOLVO_SANITIZE OR TOLVO_TSAN) AND TOLVO_FUZZ)
  message(FATAL_ERROR "TOLVO_FUZZ brings its own sanitizers")
endif()
if(TOLVO_SANITIZE AND TOLVO_TSAN)
  message(FATAL_ERROR "TOLVO_SANITIZE and TOLVO_TSAN cannot be combined")
endif()

if(TOLVO_SANITIZE)
  set(TOLVO_SANITIZER_FLAGS
    -fsanitize=address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TOLVO_SANITIZER_FLAGS})
  add_link_options(${TOLVO_SANITIZER_FLAGS})
endif()

if(TOLVO_TSAN)
  # Boost.Asio brackets handlers with std::atomic_thread_fence, which GCC
  # warns that ThreadSanitizer does not model; Asio's hand-offs synchronise
  # through its mutexes, which it does.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  add_link_options(-fsanitize=thread)
endif()

# The fuzz build (scripts/fuzz): every object carries libFuzzer's coverage
# instrumentation beside AddressSanitizer and UndefinedBehaviorSanitizer; only
# the fuzz programs link libFuzzer itself (tests/fuzz).
if(TOLVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TOLVO_FUZZ needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
    -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()
