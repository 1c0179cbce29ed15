      *> The application's own text cleaning: a tab becomes an asterisk
      *> (the library's default would make it a space).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. QUITA.
       DATA DIVISION.
       LINKAGE SECTION.
       01 LK-COMMON      PIC X(250542).
       01 LK-TEXT        PIC X(4096).
       01 LK-LENGTH      PIC S9(9) COMP-5.
       PROCEDURE DIVISION USING LK-COMMON LK-TEXT LK-LENGTH.
           IF LK-LENGTH > 0 AND LK-LENGTH <= 4096
               INSPECT LK-TEXT(1:LK-LENGTH) REPLACING ALL X"09" BY "*"
           END-IF
           MOVE 0 TO RETURN-CODE
           GOBACK.
