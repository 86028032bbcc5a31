/*
 * Turns clear, cursor and colour requests into control sequences chosen by s_.graphics, and sends
 * them, like plain text, through gwrite to the local screen and the remote caller. The colour
 * setters share s_.textf, and each foreground sequence also resets the attributes, so set the
 * foreground before the background.
 */
#include "door/graph.h"

#include "door/carrier_loss.h"

namespace door {

namespace {
constexpr char kEsc = 27;
}

Graph::Graph(Session& session, platform::Console& console, Ansi& ansi, Comm& comm,
             Multitask& multitask, CarrierLoss& carrier_loss)
    : s_(session),
      console_(console),
      ansi_(ansi),
      comm_(comm),
      multitask_(multitask),
      carrier_loss_(carrier_loss) {}

void Graph::gwrite(std::string_view s) {
  if (!s_.Local && !comm_.AsyncCarrierPresent()) carrier_loss_.dropmessage();
  if (s_.graphics == ANSI) {
    ansi_.ANSi_Write_Str(s);
  } else {
    console_.Write(s);
  }
  if (!s_.Local) comm_.AsyncSendStr(s);
  multitask_.giveslice();
}

void Graph::sclrscr() {
  if (s_.graphics == ASCII) {
    gwrite("\x0C");
  } else if (s_.graphics == ANSI) {
    gwrite("\x1B[2J");
  }
}

// The sequence takes the row first: x = 10, y = 5 is sent as ESC[5;10f.
void Graph::sgoto_xy(uint8_t x, uint8_t y) {
  if (s_.graphics != ANSI) return;
  String seq;
  seq += kEsc;
  seq += "[";
  seq += Int_To_Str(y);
  seq += ";";
  seq += Int_To_Str(x);
  seq += "f";
  gwrite(seq);
}

void Graph::set_foreground(uint16_t f) {
  s_.textf = static_cast<uint8_t>(f & 0xFF);
  if (s_.graphics == ASCII) {
    console_.TextColor(7);
  } else if (s_.graphics == ANSI) {
    // Only colours up to 31 have a meaning; a larger value is taken modulo 32, so the table
    // is never indexed outside its eight entries.
    const unsigned g = f % 32u;
    String seq;
    seq += kEsc;
    seq += "[";
    // The parameter list starts with ";", and ANSI reads the empty first parameter as 0, a reset,
    // so brightness or blink from an earlier colour does not linger. Colour 12 adds ";1" and
    // leaves c = 4, giving ESC[;1;31m.
    if (g >= 8 && g <= 15) seq += ";1";
    if (g >= 16) seq += ";5";
    unsigned c = g;
    if (c >= 16) c -= 16;
    if (c >= 8) c -= 8;
    seq += ";";
    seq += ansif[c];
    seq += "m";
    gwrite(seq);
  }
}

void Graph::set_background(uint16_t b) {
  if (s_.graphics == ASCII) {
    console_.TextBackground(0);
  } else if (s_.graphics == ANSI) {
    if (b > 7) return;
    if (s_.textf == 7 && b == 0) {
      gwrite("\x1B[0m");
    } else {
      String seq;
      seq += kEsc;
      seq += "[";
      seq += Int_To_Str(colorb[b]);
      seq += "m";
      gwrite(seq);
    }
    s_.textb = static_cast<uint8_t>(b & 0xFF);
  }
}

}  // namespace door
