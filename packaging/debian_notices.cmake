# Debian's forms of the notices, made at configure time.
#
# debian_copyright(<LICENSE> <output> <upstream name> <contact>)
#
# Writes the MIT licence of LICENSE as a copyright file in Debian's
# machine-readable format: the holder from the line "Copyright (c) <holder>",
# the terms that follow it as the licence's text (the MIT licence is called
# Expat there).
function(debian_copyright license_file output name contact)
  file(READ ${license_file} license)
  if(NOT license MATCHES "\nCopyright \\(c\\) ([^\n]+)\n")
    message(FATAL_ERROR "${license_file} has no line \"Copyright (c) <year> <holder>\"")
  endif()
  set(copyright_line "${CMAKE_MATCH_0}")
  set(holder "${CMAKE_MATCH_1}")
  string(FIND "${license}" "${copyright_line}" at)
  string(LENGTH "${copyright_line}" length)
  math(EXPR at "${at} + ${length}")
  string(SUBSTRING "${license}" ${at} -1 terms)
  string(STRIP "${terms}" terms)
  # Paragraphs apart by " .", every line indented by one blank.
  string(REGEX REPLACE "\n\n+" "\n.\n" terms "${terms}")
  string(REPLACE "\n" "\n " terms "${terms}")
  write_if_changed(${output}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${name}
Upstream-Contact: ${contact}

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
endfunction()

# debian_changelog(<CHANGELOG.md> <output> <package> <maintainer>)
#
# Writes the releases of CHANGELOG.md as a Debian changelog, the format that
# the package's changelog.gz must have. Each release is a heading
# "## <version> — <yyyy-mm-dd>" followed by a list, an item per "- " line and
# its continuation lines indented; text before the first release is left out,
# and so are the backquotes of code. The entries are signed by `maintainer`
# at noon UTC of the release's day.
function(debian_changelog markdown output package maintainer)
  file(STRINGS ${markdown} lines ENCODING UTF-8)
  set(text "")
  set(release "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^## ([0-9][^ ]*) +[^ ]+ +([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9]) *$")
      if(release)
        string(APPEND text "${trailer}\n")
      endif()
      set(release ${CMAKE_MATCH_1})
      _debian_changelog_date(date ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
      string(APPEND text "${package} (${release}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${maintainer}  ${date}\n")
    elseif(line MATCHES "^##")
      message(FATAL_ERROR "${markdown}: a release heading is \"## <version> — <yyyy-mm-dd>\", not \"${line}\"")
    elseif(release AND line MATCHES "^- (.*)$")
      string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    elseif(release AND line MATCHES "^  +(.*)$")
      string(APPEND text "    ${CMAKE_MATCH_1}\n")
    elseif(release AND NOT line STREQUAL "")
      message(FATAL_ERROR "${markdown}: a release holds a list of \"- \" items, not \"${line}\"")
    endif()
  endforeach()
  if(NOT release)
    message(FATAL_ERROR "${markdown} holds no release")
  endif()
  string(APPEND text "${trailer}")
  string(REPLACE "`" "" text "${text}")
  write_if_changed(${output} "${text}")
endfunction()

# Writes `content` to `path` unless it holds that already, so that what is
# made from the file is not made again after every configure.
function(write_if_changed path content)
  file(WRITE ${path}.new "${content}")
  file(COPY_FILE ${path}.new ${path} ONLY_IF_DIFFERENT)
  file(REMOVE ${path}.new)
endfunction()

# "<Day>, <dd> <Mon> <yyyy> 12:00:00 +0000" for a date; the day of the week by
# Sakamoto's method.
function(_debian_changelog_date out year month day)
  set(offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(days Sun Mon Tue Wed Thu Fri Sat)
  math(EXPR m "${month} - 1")
  math(EXPR d "${day}")
  list(GET offsets ${m} offset)
  list(GET months ${m} month_name)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${year} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${d}) % 7")
  list(GET days ${weekday} day_name)
  set(${out} "${day_name}, ${d} ${month_name} ${year} 12:00:00 +0000" PARENT_SCOPE)
endfunction()
