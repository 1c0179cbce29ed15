      *> The fields the entry copybooks name as the library's are the
      *> bytes it changes: OAHOA05 cleans its field at offset 82 and
      *> stamps its last ten bytes, OAHOA27 blanks the texts of a group
      *> whose code is blank; the bytes beside them stay as written.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LIBRARY-FIELDS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "OAHOAPAR.cpy".
       COPY "OAHOACTX.cpy".
       COPY "entries/OAHOA05.cpy".
       01  OAHOA05-BYTES REDEFINES OAHOA05-RECORD.
           05  FILLER                   PIC X(81).
           05  BYTE-BEFORE-CLEAN        PIC X.
           05  FILLER                   PIC X(15).
           05  BYTE-AFTER-CLEAN         PIC X.
           05  FILLER                   PIC X(52).
       COPY "entries/OAHOA27.cpy".
       01  WS-CONTROL                   PIC X VALUE X"01".
       01  WS-FAILURES                  PIC 9(3) VALUE 0.
       PROCEDURE DIVISION.
       MAIN-PARAGRAPH.
           PERFORM START-COMMON-AREA

           MOVE SPACES TO OAHOA05-RECORD
           MOVE "KEY-05" TO OAHOA05-RECORD-KEY
           MOVE "AB" TO OAHOA05-CLEAN-82
           MOVE WS-CONTROL TO OAHOA05-CLEAN-82(3:1)
           MOVE WS-CONTROL TO BYTE-BEFORE-CLEAN BYTE-AFTER-CLEAN
           MOVE ZERO TO OAHOA05-WRITE-TIME OAHOA05-WRITE-DATE
           PERFORM SET-INSERT
       COPY "calls/OAHOA05.cpy".
           IF NOT OAHOA-ST-OK
               PERFORM FAILED
               DISPLAY "OAHOA05 insert: status " OAHOA-STATUS
           END-IF
           IF OAHOA05-CLEAN-82 NOT = "AB"
               PERFORM FAILED
               DISPLAY "OAHOA05: the control character was kept"
           END-IF
           IF BYTE-BEFORE-CLEAN NOT = WS-CONTROL
              OR BYTE-AFTER-CLEAN NOT = WS-CONTROL
               PERFORM FAILED
               DISPLAY "OAHOA05: a byte beside the clean field changed"
           END-IF
           IF OAHOA05-WRITE-DATE < 20000101
               PERFORM FAILED
               DISPLAY "OAHOA05: no write date " OAHOA05-WRITE-DATE
           END-IF

           MOVE SPACES TO OAHOA27-RECORD
           MOVE "KEY-27" TO OAHOA27-RECORD-KEY
           MOVE "FIRST" TO OAHOA27-GROUP-TEXT-1(1)
           MOVE "SECOND" TO OAHOA27-GROUP-TEXT-2(1)
           MOVE "01" TO OAHOA27-GROUP-CODE(2)
           MOVE "FIRST" TO OAHOA27-GROUP-TEXT-1(2)
           MOVE "SECOND" TO OAHOA27-GROUP-TEXT-2(2)
           PERFORM SET-INSERT
       COPY "calls/OAHOA27.cpy".
           IF NOT OAHOA-ST-OK
               PERFORM FAILED
               DISPLAY "OAHOA27 insert: status " OAHOA-STATUS
           END-IF
           IF OAHOA27-GROUP-TEXT-1(1) NOT = SPACES
              OR OAHOA27-GROUP-TEXT-2(1) NOT = SPACES
               PERFORM FAILED
               DISPLAY "OAHOA27: a blank-coded group kept its texts"
           END-IF
           IF OAHOA27-GROUP-TEXT-1(2) NOT = "FIRST"
              OR OAHOA27-GROUP-TEXT-2(2) NOT = "SECOND"
               PERFORM FAILED
               DISPLAY "OAHOA27: a coded group lost its texts"
           END-IF

           DISPLAY "failures " WS-FAILURES
           IF WS-FAILURES NOT = 0
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

       START-COMMON-AREA.
       COPY "OAHOAINI.cpy".
           CONTINUE.

       SET-INSERT.
           SET OAHOA-OP-INSERT TO TRUE
           MOVE 0 TO OAHOA-KEY-NUMBER
           SET OAHOA-MODE-NORMAL TO TRUE.

       FAILED.
           ADD 1 TO WS-FAILURES.
