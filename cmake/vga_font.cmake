# Turns a PC screen font (PSF version 1, 8x16, with a Unicode table) into C++ tables of its
# glyph bitmaps and its Unicode mapping, for the picture screen dump.
#
#   cmake -DFONT=/usr/share/consolefonts/default8x16.psf.gz -DOUTPUT=vga_font_data.cpp
#         [-DGZIP=/bin/gzip] -P vga_font.cmake
#
# It runs as a script on the build machine, so a cross build reads the same font file as a
# native one; a .gz font is unpacked with gzip first.
cmake_minimum_required(VERSION 3.25)

if(NOT FONT OR NOT OUTPUT)
  message(FATAL_ERROR "vga_font.cmake needs -DFONT=... and -DOUTPUT=...")
endif()

get_filename_component(output_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_dir}")
set(psf "${FONT}")
if(FONT MATCHES "\\.gz$")
  if(NOT GZIP)
    set(GZIP gzip)
  endif()
  set(psf "${OUTPUT}.psf")
  execute_process(COMMAND "${GZIP}" -dc "${FONT}" OUTPUT_FILE "${psf}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot unpack the font ${FONT} with ${GZIP}")
  endif()
endif()

file(READ "${psf}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")

# One byte's value, from its offset.
macro(byte_at offset out)
  math(EXPR _at "(${offset}) * 2")
  string(SUBSTRING "${hex}" ${_at} 2 _byte)
  math(EXPR ${out} "0x${_byte}")
endmacro()

if(size LESS 4)
  message(FATAL_ERROR "${FONT} is not a PSF font")
endif()
string(SUBSTRING "${hex}" 0 4 magic)
if(NOT magic STREQUAL "3604")
  message(FATAL_ERROR "${FONT} is not a version 1 PSF font (magic ${magic})")
endif()
byte_at(2 mode)
byte_at(3 height)
math(EXPR count "256 + (${mode} & 1) * 256")
math(EXPR has_table "${mode} & 6")
if(NOT height EQUAL 16)
  message(FATAL_ERROR "${FONT} has glyphs ${height} rows high; 16 are needed")
endif()
if(has_table EQUAL 0)
  message(FATAL_ERROR "${FONT} has no Unicode table")
endif()
math(EXPR table_at "4 + ${count} * ${height}")
if(size LESS table_at)
  message(FATAL_ERROR "${FONT} is cut short")
endif()

# The glyphs: one row of 16 bytes each.
math(EXPR glyph_hex_length "${count} * ${height} * 2")
string(SUBSTRING "${hex}" 8 ${glyph_hex_length} glyph_hex)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," glyph_bytes "${glyph_hex}")
# CMake's regular expressions have no repeat count: a glyph's 16 bytes are spelled out.
string(REPEAT "0x..," 16 glyph_pattern)
string(REGEX REPLACE "(${glyph_pattern})" "    {\\1},\n" glyph_rows "${glyph_bytes}")

# The Unicode table: for each glyph, 16-bit little-endian code points up to FFFF; after an FFFE
# come sequences of combining characters, which a text screen never shows, so they are skipped.
set(entries "")
set(entry_count 0)
set(at ${table_at})
set(glyph 0)
set(in_sequences FALSE)
while(glyph LESS count)
  math(EXPR next "${at} + 2")
  if(next GREATER size)
    message(FATAL_ERROR "${FONT}: the Unicode table ends at glyph ${glyph}")
  endif()
  byte_at(${at} low)
  math(EXPR high_at "${at} + 1")
  byte_at(${high_at} high)
  math(EXPR code "${high} * 256 + ${low}")
  set(at ${next})
  if(code EQUAL 65535)
    math(EXPR glyph "${glyph} + 1")
    set(in_sequences FALSE)
  elseif(code EQUAL 65534)
    set(in_sequences TRUE)
  elseif(NOT in_sequences)
    math(EXPR code_hex "${code}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND entries "    {${code_hex}, ${glyph}},\n")
    math(EXPR entry_count "${entry_count} + 1")
  endif()
endwhile()

get_filename_component(font_name "${FONT}" NAME)
file(WRITE "${OUTPUT}.new"
"// Made at build time by cmake/vga_font.cmake from ${font_name}; not edited by hand.
#include \"platform/host/vga_font_data.h\"

namespace platform::host::vga_font_data {

const char kFontName[] = \"${font_name}\";

const std::size_t kGlyphCount = ${count};
const uint8_t kGlyphs[][kGlyphRows] = {
${glyph_rows}};

const std::size_t kUnicodeCount = ${entry_count};
const UnicodeEntry kUnicode[] = {
${entries}};

}  // namespace platform::host::vga_font_data
")
# Only a changed table makes the library build again.
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
if(NOT psf STREQUAL FONT)
  file(REMOVE "${psf}")
endif()
