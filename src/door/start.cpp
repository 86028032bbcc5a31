/*
 * Turns the words the program was started with into fields of the shared session record, and fills
 * in a caller typed at the local keyboard. Words are applied left to right, so a later one
 * replaces an earlier one for the same field, and the defaults come after the last. The help
 * screen and a node number out of range end the run instead of returning. The local login reads
 * the sysop's names from the record, so they must be there before it runs.
 */
#include "door/start.h"

#include <string>

#include "platform/halt.h"

namespace door {

namespace {

constexpr int32_t kHighestNode = 0xFFFF;

// A node number names the node's old-name file, so one that does not fit the field is never
// kept as its low bits, which would be another node's number (65537 is node 1): the run stops
// before any file is read. The no-number mark (-1, a bad or empty number) stays node 65535.
uint16_t NodeNumber(const String& param) {
  const int32_t n = Str_To_Int(param.view().substr(2));
  // -1 passes, and its low 16 bits are 65535, so /Nabc and a bare /N both give node 65535, while
  // /N-2 and /N65536 stop the run.
  if (n < -1 || n > kHighestNode) {
    platform::run_error(platform::kRangeCheckError, std::string(param.view()),
                        "the node number in " + std::string(param.view()) +
                            " does not fit a node number (0 to 65535); it would name another "
                            "node's files, so nothing was read or changed");
  }
  return LowWord(n);
}

}  // namespace

void Start::checkparameters() {
  for (const std::string& word : cmd_.params) {
    const String param(word);
    // Keeps the substr calls here and in NodeNumber within the word. The first character is not
    // looked at, so -L works as /L does.
    if (param.size() < 2) continue;
    const char letter = Upper(param.view().substr(1, 1))[0];
    const std::string_view value = param.view().substr(2);
    switch (letter) {
      case 'B':
        s_.lockedbaud = Str_To_Int(value);
        break;
      case 'C':
        s_.Com_port = LowByte(Str_To_Int(value));
        break;
      case 'I':
        s_.NonSIrq = LowInteger(Str_To_Int(value));
        break;
      case 'F':
        s_.usefossil = true;
        break;
      case 'L':
        s_.Local = true;
        break;
      case 'N':
        s_.Node_Num = NodeNumber(param);
        break;
      case 'R':
        s_.graphics = RIP;
        break;
      case 'M':
        s_.graphics = MAX;
        break;
      case 'P':
        s_.dropfilepath = value;
        // A 61-character path loses its last character in dropfilepath but is kept whole here. A
        // later /P that fits empties this again, so both fields describe the same word.
        s_.dropfilepath_cut = value.size() > s_.dropfilepath.kCapacity ? value : "";
        break;
      case 'D':
        s_.BBSType = value;
        break;
      case 'K':
        s_.ctlfile = value;
        break;
      case '!':
        s_.NEEDED = true;
        s_.cfgfile = value;
        break;
      case '?':
        // Leaves by an exception, so control does not fall into the default label and the words
        // after /? are not applied.
        showparameters();
      default:
        break;
    }
  }
  if (s_.ctlfile.empty()) s_.ctlfile = "DOOR.CTL";
  // Zero is the field's start value, so a run without /N, or with /N0, becomes node 1.
  if (s_.Node_Num == 0) s_.Node_Num = 1;
}

void Start::showparameters() {
  String title = s_.programname;
  title += " Command Line Parameters";
  console_.WriteLn(title);
  console_.WriteLn("");
  console_.WriteLn("");
  console_.WriteLn("/A             {Force ANSI Graphics Local Only}");
  console_.WriteLn("/R             {Force RIP Graphics  Local Only}");
  console_.WriteLn("/M             {Force MAX Graphics  Local Only}");
  console_.WriteLn("/B<Lockedbaud> {Set the Locked BaudRate}");
  console_.WriteLn("/C<comport>    {Set the ComPort}");
  console_.WriteLn("/I<irq>        {Set the IRQ}");
  console_.WriteLn("/F             {Set Comm Routines to Fossil}");
  console_.WriteLn("/D<BBSType>    {Taken From DROPFILE.INI Headers}");
  console_.WriteLn("/L             {Set to Local Login - Will Use DropFile if Found}");
  console_.WriteLn("/N<Node>       {Set the Node Number}     ");
  console_.WriteLn("/P<DropFile>   {Set the DropFile Path}");
  console_.WriteLn("/K<CTLFile>    {Set the Control File}");
  console_.WriteLn("/!<CONFIGFILE> {Set config file} *REQUIRED*");
  console_.WriteLn("/?             {Show this Screen}");
  throw platform::Halt{0, "the help screen (/?) was shown on the local screen; nothing restored",
                       true};
}

// Reads the raw words, not String copies, so one longer than 255 characters is shown whole. It
// does not look for /! itself: the caller must know it is absent. Two words give "2 words it got:
// [/L] [/N2]".
std::string Start::WhyNoConfig() const {
  std::string why = "started as " + cmd_.invocation_name + " with no /! option among the ";
  if (cmd_.params.empty()) {
    why += "words it got (none)";
  } else {
    why += std::to_string(cmd_.params.size()) + (cmd_.params.size() == 1 ? " word" : " words") +
           " it got:";
    for (const std::string& word : cmd_.params)
      why += " [" + word + "]";
  }
  return why + "; the invocation-name check ended the run";
}

void Start::local_login() {
  console_.ClrScr();
  console_.WriteLn("");
  console_.WriteLn("\xDA" + std::string(31, '\xC4') + "\xBF");
  console_.WriteLn("\xB3          Local Logon          \xB3");
  console_.WriteLn("\xC0" + std::string(31, '\xC4') + "\xD9");
  console_.WriteLn("");
  String prompt = "Please enter your name below (or leave blank for ";
  prompt += s_.sysop_first_name;
  prompt += " ";
  prompt += s_.sysop_last_name;
  prompt += "):";
  console_.WriteLn(prompt);
  console_.Write(">");
  const String reply(console_.ReadLn());

  if (reply.empty()) {
    s_.user_first_name = s_.sysop_first_name;
    s_.user_last_name = s_.sysop_last_name;
  } else {
    // Splits at the first blank only: JOHN Q PUBLIC gives first name JOHN and last name Q PUBLIC.
    // A single word becomes the last name.
    const std::size_t blank = reply.view().find(' ');
    if (blank == std::string_view::npos) {
      s_.user_first_name = "";
      s_.user_last_name = reply.view();
    } else {
      s_.user_first_name = reply.view().substr(0, blank);
      s_.user_last_name = reply.view().substr(blank + 1);
    }
  }
  // Replaces a mode chosen earlier with /R or /M.
  s_.graphics = ANSI;
  s_.bbs_time_left = 120;
  s_.user_access_level = 255;
}

}  // namespace door
