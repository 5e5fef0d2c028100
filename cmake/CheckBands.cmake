# Checks the include rule of the common library's bands (run by CTest as "band_check"):
# a unit in QvComm/<band>/ includes only units of its own band and of the bands below
# it, and always names the band ("base/qvExc.h"), so the layer shows at every include.
#   cmake -DROOT=<QvComm folder> "-DBANDS=base;values;..." -P CheckBands.cmake
# BANDS is the band order, lowest first (TL_QVCOMM_BANDS); docs/architecture.md says
# what each band holds.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT OR NOT BANDS)
  message(FATAL_ERROR "CheckBands: pass -DROOT=<QvComm folder> and -DBANDS=<bands, lowest first>")
endif()

# Every unit header, by name, with its band.
foreach(band IN LISTS BANDS)
  file(GLOB headers RELATIVE ${ROOT}/${band} ${ROOT}/${band}/*.h)
  foreach(h IN LISTS headers)
    set(BAND_OF_${h} ${band})
  endforeach()
endforeach()

set(faults "")
foreach(band IN LISTS BANDS)
  list(FIND BANDS ${band} own)
  file(GLOB sources ${ROOT}/${band}/*.h ${ROOT}/${band}/*.cpp)
  foreach(src IN LISTS sources)
    file(STRINGS ${src} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    file(RELATIVE_PATH shown ${ROOT}/.. ${src})
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
      if(inc MATCHES "^([a-z]+)/([^/]+)$" AND CMAKE_MATCH_1 IN_LIST BANDS)
        list(FIND BANDS ${CMAKE_MATCH_1} other)
        if(other GREATER own)
          list(APPEND faults
            "${shown}: #include \"${inc}\" reaches up from band '${band}' to band '${CMAKE_MATCH_1}'")
        endif()
      elseif(DEFINED BAND_OF_${inc})
        list(APPEND faults
          "${shown}: #include \"${inc}\" must name its band: \"${BAND_OF_${inc}}/${inc}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "Includes that break the band order of QvComm:\n${text}")
endif()
message(STATUS "QvComm band order kept")
