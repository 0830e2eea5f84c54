# Targets whose units are only checked, never linked (the header units, the
# layering and template probes) compile with -fsyntax-only: the compiler
# parses, instantiates and warns as for a full compile but generates no code,
# which under Debug with the sanitizers is most of a unit's time. The launcher
# leaves an empty object file, so ninja's bookkeeping is unchanged; ccache
# stays in front of the compiler.
#   tolvo_syntax_only(<target>...)
function(tolvo_syntax_only)
  set(launcher ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/syntax-only-compile.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
  set_target_properties(${ARGN} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
endfunction()
