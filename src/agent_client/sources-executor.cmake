# Agent turns: the runner, its watchdog and retry, steering and interrupts.
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerExecutor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerSteerRequestTracker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTurnEventState.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerTurnResults.cpp)
