; Halcyone control file for node 1. One key and its value per line; a line that starts
; with ; # or % is a comment. Keys ignore letter case, values keep theirs.
; The type comes from /D (DOORSYS when the BBS gives none); a BBSType line would override it.
;BBSType DOORSYS
SysopFirst Ada
SysopLast Quill
BBSName The Quiet Harbour
; The BBS passes the node directory with /P; a DropFile line here would override it.
;DropFile C:\BBS\NODE1
;ComPort 1
;LockedBaud 38400
;FOSSIL no
