; HALCYONE.CTL: the door's settings for one BBS (a sample; copy it into the directory the
; door runs in and edit it there).
;
; One setting per line: the key, one or more blanks, the value. There is no "=": a line that
; reads ComPort=2 is one long key with no value. Keys ignore letter case, values keep theirs.
; A line that starts with ; # or % in the very first column is a comment; a line that starts
; with a blank, a TAB or a comma sets nothing. A trailing blank spoils a number or a yes/no.
; When a key stands on two lines, the later one wins.
;
; The first six keys override what the door's command line says; an unusable value leaves the
; command line's setting in place. They are all commented out here, so that as it stands this
; file changes nothing the BBS passes on the command line: uncomment one only to fix that
; setting for every run, whatever the BBS says.

; The BBS type: the section of DROP.INI that describes the drop file. DOORSYS, DORINFO1 and
; TRIBBS are the three whose name line the door restores. Compared exactly: write it in
; capitals. Left out, the type is what /D says, else DOORSYS; set here, it is this one even
; when /D names another.
;BBSType DOORSYS

; The directory that holds the drop file, as a DOS path (C:\BBS\NODE1) or a host path
; (/srv/bbs/node1). At most 60 characters. Usually the BBS passes it with /P instead.
;DropFile /srv/bbs/node1

; The COM port the caller is on (1 to 4). Default: /C, else the drop file's port line.
;ComPort 1

; A locked port speed in bit/s; 0 or none uses the caller's speed from the drop file.
;LockedBaud 38400

; Talk to the caller through a FOSSIL driver (yes/no, on/off, true/false or a number)
; instead of the door's own UART driver. Default: /F.
;FOSSIL no

; The IRQ of the port for the door's UART driver. Default: /I, else COM1/3 IRQ 4, COM2/4 IRQ 3.
;Irq 4

; The sysop's name: the local login takes it when the sysop presses Enter at the name prompt.
; Default: Joe Sysop.
SysopFirst Joe
SysopLast Sysop

; The BBS's name, at most 30 characters. Default: Joes BBS!
BBSName Joes BBS!

; Read and kept, but nothing in this door uses them: a non-standard port address (at most
; four characters) and a time limit in minutes.
;Port 0
;MaxTime 0
