      *> QUITA, the text cleaning: control characters become spaces,
      *> except inside a packed-decimal (COMP-3) number at the start of
      *> the field, which is kept byte for byte. A packed number is read
      *> as bytes whose two halves are digits 0-9, ended by a byte whose
      *> low half is a sign (C, D or F); a field that has no such start
      *> is cleaned whole.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. QUITA.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-I           PIC S9(9) COMP-5.
       01 WS-KEEP        PIC S9(9) COMP-5.
       01 WS-CODE        PIC S9(4) COMP-5.
       01 WS-HIGH        PIC S9(4) COMP-5.
       01 WS-LOW         PIC S9(4) COMP-5.
       01 WS-SCAN        PIC X.
          88 SCANNING    VALUE "Y".
          88 SCAN-DONE   VALUE "N".
       LINKAGE SECTION.
       01 LK-COMMON      PIC X(250542).
       01 LK-TEXT        PIC X(4096).
       01 LK-LENGTH      PIC S9(9) COMP-5.
       PROCEDURE DIVISION USING LK-COMMON LK-TEXT LK-LENGTH.
           IF LK-LENGTH > 0 AND LK-LENGTH <= 4096
               PERFORM FIND-PACKED-START
               PERFORM CLEAN-AFTER-IT
           END-IF
           MOVE 0 TO RETURN-CODE
           GOBACK.

      *> WS-KEEP: how many bytes of a packed number the field starts
      *> with, 0 when it starts with none.
       FIND-PACKED-START.
           MOVE 0 TO WS-KEEP
           SET SCANNING TO TRUE
           PERFORM VARYING WS-I FROM 1 BY 1
                   UNTIL WS-I > LK-LENGTH OR SCAN-DONE
               COMPUTE WS-CODE = FUNCTION ORD(LK-TEXT(WS-I:1)) - 1
               DIVIDE WS-CODE BY 16 GIVING WS-HIGH REMAINDER WS-LOW
               EVALUATE TRUE
                   WHEN WS-HIGH > 9
                       SET SCAN-DONE TO TRUE
                   WHEN WS-LOW = 12 OR WS-LOW = 13 OR WS-LOW = 15
                       MOVE WS-I TO WS-KEEP
                       SET SCAN-DONE TO TRUE
                   WHEN WS-LOW > 9
                       SET SCAN-DONE TO TRUE
               END-EVALUATE
           END-PERFORM.

       CLEAN-AFTER-IT.
           PERFORM VARYING WS-I FROM WS-KEEP BY 1
                   UNTIL WS-I >= LK-LENGTH
               COMPUTE WS-CODE = FUNCTION ORD(LK-TEXT(WS-I + 1:1)) - 1
               IF WS-CODE < 32 OR WS-CODE = 127
                   MOVE SPACE TO LK-TEXT(WS-I + 1:1)
               END-IF
           END-PERFORM.
