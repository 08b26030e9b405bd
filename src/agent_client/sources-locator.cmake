# Finding the agent executable and building its launch command.
list(APPEND AGENT_CLIENT_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/CodexAppServerLaunch.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexExecutableLocator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CodexExecutor.cpp)
