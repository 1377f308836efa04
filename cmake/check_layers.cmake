# Fails when a library below ui (appcore included) includes a Qt widget or GUI header, or when the
# launcher includes any Qt header.
file(GLOB_RECURSE lower_sources
  ${SRC}/base/* ${SRC}/platform/* ${SRC}/ollama/* ${SRC}/chat/* ${SRC}/models/*
  ${SRC}/kb/* ${SRC}/documents/* ${SRC}/prompts/* ${SRC}/updater/* ${SRC}/monitor/*
  ${SRC}/appcore/*)
set(bad "")
foreach(f IN LISTS lower_sources)
  if(f MATCHES "\\.(h|cpp)$")
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(QtWidgets|QtGui|QWidget|QDialog|QMainWindow|QLabel|QPushButton|QApplication|QPainter|QColor|QIcon|QPixmap|QImage|QGuiApplication)")
    if(lines)
      list(APPEND bad "${f}: ${lines}")
    endif()
  endif()
endforeach()
file(GLOB_RECURSE launcher_sources ${SRC}/launcher/*)
foreach(f IN LISTS launcher_sources)
  if(f MATCHES "\\.(h|cpp)$")
    file(STRINGS ${f} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<Q")
    if(lines)
      list(APPEND bad "${f}: ${lines}")
    endif()
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "Layering violations:\n${bad}")
endif()
