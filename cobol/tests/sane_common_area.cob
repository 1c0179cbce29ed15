      *> After OAHOAINI.cpy, names keep their case on a write and the
      *> work-file entry points open work files with proper names (the
      *> test's runner looks for names with spaces in the data root).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SANE-COMMON-AREA.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "OAHOAPAR.cpy".
       COPY "OAHOACTX.cpy".
       COPY "entries/OAHOA02.cpy".
       COPY "entries/OAHOA110.cpy".
       COPY "entries/OAHOA113.cpy".
       COPY "entries/OAHOA24.cpy".
       COPY "entries/OAHOA40.cpy".
       COPY "entries/OAHOA103.cpy".
       01  WS-CHECK                     PIC X(20).
       01  WS-EXPECTED                  PIC X(40) VALUE "Ana Maria".
       01  WS-FAILURES                  PIC 9(3) VALUE 0.
       PROCEDURE DIVISION.
       MAIN-PARAGRAPH.
           PERFORM START-COMMON-AREA

           MOVE SPACES TO OAHOA02-RECORD
           MOVE "0000000001" TO OAHOA02-RECORD-KEY
           MOVE WS-EXPECTED TO OAHOA02-CLEAN-FOLD-21
           PERFORM SET-INSERT
       COPY "calls/OAHOA02.cpy".
           MOVE "OAHOA02 insert" TO WS-CHECK
           PERFORM CHECK-OK
           IF OAHOA02-CLEAN-FOLD-21 NOT = WS-EXPECTED
               PERFORM NAME-CHANGED
           END-IF
      *> and as stored: read it back by its key
           MOVE SPACES TO OAHOA02-RECORD
           MOVE "0000000001" TO OAHOA02-RECORD-KEY
           SET OAHOA-OP-GET-EQUAL TO TRUE
       COPY "calls/OAHOA02.cpy".
           MOVE "OAHOA02 get equal" TO WS-CHECK
           PERFORM CHECK-OK
           IF OAHOA02-CLEAN-FOLD-21 NOT = WS-EXPECTED
               PERFORM NAME-CHANGED
           END-IF

           MOVE SPACES TO OAHOA110-RECORD
           MOVE "0000000001" TO OAHOA110-RECORD-KEY
           MOVE WS-EXPECTED TO OAHOA110-FOLD-21
           PERFORM SET-INSERT
       COPY "calls/OAHOA110.cpy".
           MOVE "OAHOA110 insert" TO WS-CHECK
           PERFORM CHECK-OK
           IF OAHOA110-FOLD-21 NOT = WS-EXPECTED
               PERFORM NAME-CHANGED
           END-IF

           MOVE SPACES TO OAHOA113-RECORD
           MOVE "0000000001" TO OAHOA113-RECORD-KEY
           MOVE WS-EXPECTED TO OAHOA113-FOLD-21
           PERFORM SET-INSERT
       COPY "calls/OAHOA113.cpy".
           MOVE "OAHOA113 insert" TO WS-CHECK
           PERFORM CHECK-OK
           IF OAHOA113-FOLD-21 NOT = WS-EXPECTED
               PERFORM NAME-CHANGED
           END-IF

      *> Work files: the first call makes them, as calls/ says.
           PERFORM SET-GET-FIRST
           SET OAHOA-MODE-CREATE TO TRUE
       COPY "calls/OAHOA24.cpy".
           MOVE "OAHOA24 get first" TO WS-CHECK
           PERFORM CHECK-END-OF-FILE
           PERFORM SET-GET-FIRST
           SET OAHOA-MODE-CREATE TO TRUE
       COPY "calls/OAHOA40.cpy".
           MOVE "OAHOA40 get first" TO WS-CHECK
           PERFORM CHECK-END-OF-FILE
           PERFORM SET-GET-FIRST
       COPY "calls/OAHOA103.cpy".
           MOVE "OAHOA103 get first" TO WS-CHECK
           PERFORM CHECK-END-OF-FILE

           DISPLAY "failures " WS-FAILURES
           IF WS-FAILURES NOT = 0
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

       START-COMMON-AREA.
       COPY "OAHOAINI.cpy".
           MOVE "TELLER01" TO CA-LOG-SOURCE-FIRST.

       SET-INSERT.
           SET OAHOA-OP-INSERT TO TRUE
           MOVE 0 TO OAHOA-KEY-NUMBER
           SET OAHOA-MODE-NORMAL TO TRUE.

       SET-GET-FIRST.
           SET OAHOA-OP-GET-FIRST TO TRUE
           MOVE 0 TO OAHOA-KEY-NUMBER
           SET OAHOA-MODE-NORMAL TO TRUE.

       CHECK-OK.
           IF NOT OAHOA-ST-OK
               ADD 1 TO WS-FAILURES
               DISPLAY WS-CHECK ": status " OAHOA-STATUS
           END-IF.

       CHECK-END-OF-FILE.
           IF NOT OAHOA-ST-END-OF-FILE
               ADD 1 TO WS-FAILURES
               DISPLAY WS-CHECK ": status " OAHOA-STATUS
           END-IF.

       NAME-CHANGED.
           ADD 1 TO WS-FAILURES
           DISPLAY WS-CHECK ": the name came back changed".
