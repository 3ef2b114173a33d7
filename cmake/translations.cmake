# The app's texts in other languages, from the catalogs in po/ (one LANGUAGE.po per line of
# po/LINGUAS), checked and compiled at build time:
#   Corvane.app/Contents/Resources/locale/LANGUAGE/LC_MESSAGES/corvane.mo   the programs' catalogs
#   i18n/TAG.js, compiled into the program                                 the setup page's texts
#   Corvane.app/Contents/Resources/launcher.desktop                        the launcher's translated lines
# With the tests, the pseudo-language en_XA (every text accented and longer) is made from the
# template too, so a screen shows which texts miss the catalogs and which are cut off.
find_program(MSGFMT msgfmt REQUIRED)
find_program(PYTHON3 python3 REQUIRED)

set(LOCALE_DIR ${CMAKE_BINARY_DIR}/Corvane.app/Contents/Resources/locale)
file(STRINGS ${CMAKE_SOURCE_DIR}/po/LINGUAS LINGUAS_LINES REGEX "^[^#]")
set(CATALOG_LANGUAGES)
foreach(line IN LISTS LINGUAS_LINES)
  string(STRIP "${line}" line)
  if(line)
    list(APPEND CATALOG_LANGUAGES ${line})
  endif()
endforeach()

set(CATALOG_SOURCES)
foreach(language IN LISTS CATALOG_LANGUAGES)
  list(APPEND CATALOG_SOURCES ${language}=${CMAKE_SOURCE_DIR}/po/${language}.po)
endforeach()
if(CORVANE_TESTS)
  set(pseudo_po ${CMAKE_BINARY_DIR}/po/en_XA.po)
  add_custom_command(OUTPUT ${pseudo_po}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/po
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/po/pseudo.py ${CMAKE_SOURCE_DIR}/po/corvane.pot > ${pseudo_po}
    DEPENDS ${CMAKE_SOURCE_DIR}/po/pseudo.py ${CMAKE_SOURCE_DIR}/po/corvane.pot)
  list(APPEND CATALOG_SOURCES en_XA=${pseudo_po})
endif()

set(CATALOG_FILES)
set(PAGE_CATALOGS_EMBEDDED)
foreach(pair IN LISTS CATALOG_SOURCES)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 language)
  list(GET pair 1 po)
  string(REPLACE "_" "-" tag ${language})
  set(mo ${LOCALE_DIR}/${language}/LC_MESSAGES/corvane.mo)
  set(json ${CMAKE_BINARY_DIR}/ui/i18n/${tag}.js)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LOCALE_DIR}/${language}/LC_MESSAGES
    COMMAND ${MSGFMT} --check --output-file=${mo} ${po}
    DEPENDS ${po})
  add_custom_command(OUTPUT ${json}.br
    COMMAND ${PYTHON3} ${CMAKE_SOURCE_DIR}/po/page_catalog.py ${mo} ${json}
    COMMAND ${BROTLI_TOOL} -f -q 11 -o ${json}.br ${json}
    DEPENDS ${mo} ${CMAKE_SOURCE_DIR}/po/page_catalog.py)
  list(APPEND CATALOG_FILES ${mo})
  list(APPEND PAGE_CATALOGS_EMBEDDED ${json}.br i18n/${tag}.js)
endforeach()

set(LAUNCHER_ENTRY ${CMAKE_BINARY_DIR}/Corvane.app/Contents/Resources/launcher.desktop)
set(language_catalogs)
foreach(language IN LISTS CATALOG_LANGUAGES)
  list(APPEND language_catalogs ${CMAKE_SOURCE_DIR}/po/${language}.po)
endforeach()
add_custom_command(OUTPUT ${LAUNCHER_ENTRY}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/Corvane.app/Contents/Resources
  COMMAND ${MSGFMT} --desktop --keyword= --keyword=GenericName --keyword=Comment --keyword=Keywords
          --template=${CMAKE_SOURCE_DIR}/packaging/launcher.desktop.in -d ${CMAKE_SOURCE_DIR}/po
          --output-file=${LAUNCHER_ENTRY}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/launcher.desktop.in ${CMAKE_SOURCE_DIR}/po/LINGUAS ${language_catalogs})
list(APPEND CATALOG_FILES ${LAUNCHER_ENTRY})
