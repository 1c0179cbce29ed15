      *> Reads OAHOA05 by its alternate keys through its CALL copybook:
      *> the data root's catalog gives the file key 1 (the account, 47
      *> bytes) and key 2 (the branch, 10 bytes), so the file made at
      *> the first insert has them, and each key number must take its
      *> value from its own key-buffer parameter.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ALTERNATE-KEYS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "OAHOAPAR.cpy".
       COPY "OAHOACON.cpy".
       COPY "OAHOACTX.cpy".
       COPY "entries/OAHOA05.cpy".
       01  MOVEMENT REDEFINES OAHOA05-RECORD.
           05  MOV-ID                   PIC X(80).
           05  MOV-ACCOUNT              PIC X(47).
           05  MOV-BRANCH               PIC X(10).
           05  FILLER                   PIC X(13).
       01  WS-ROWS.
           05  FILLER PIC X(17) VALUE "M1ACC-B    BR-2  ".
           05  FILLER PIC X(17) VALUE "M2ACC-A    BR-3  ".
           05  FILLER PIC X(17) VALUE "M3ACC-C    BR-1  ".
       01  WS-ROW-TABLE REDEFINES WS-ROWS.
           05  WS-ROW OCCURS 3 TIMES.
               10  WS-ROW-ID            PIC X(2).
               10  WS-ROW-ACCOUNT       PIC X(9).
               10  WS-ROW-BRANCH        PIC X(6).
       01  WS-I                         PIC 9.
       01  WS-WANT                      PIC X(2).
       01  WS-WHAT                      PIC X(30).
       01  WS-FAILURES                  PIC 9(3) VALUE 0.
       PROCEDURE DIVISION.
       START-UP.
           COPY "OAHOAINI.cpy".
           MOVE "KEYTEST1" TO CA-LOG-SOURCE-FIRST.
       FILL-FILE.
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > 3
               MOVE SPACES TO OAHOA05-RECORD
               MOVE WS-ROW-ID(WS-I) TO MOV-ID
               MOVE WS-ROW-ACCOUNT(WS-I) TO MOV-ACCOUNT
               MOVE WS-ROW-BRANCH(WS-I) TO MOV-BRANCH
               MOVE OAHOA-INSERT TO OAHOA-OPERATION
               MOVE 0 TO OAHOA-KEY-NUMBER
               MOVE OAHOA-OPEN-MODE-NORMAL TO OAHOA-OPEN-MODE
               COPY "calls/OAHOA05.cpy".
               MOVE "insert" TO WS-WHAT
               MOVE WS-ROW-ID(WS-I) TO WS-WANT
               PERFORM CHECK-OK
           END-PERFORM.
       READ-BY-KEYS.
      *>   Key 1 from OAHOA05-KEY-1: the smallest account is M2's.
           MOVE LOW-VALUES TO OAHOA05-KEY-1
           MOVE HIGH-VALUES TO OAHOA05-KEY-2
           MOVE OAHOA-GET-FIRST TO OAHOA-OPERATION
           MOVE 1 TO OAHOA-KEY-NUMBER
           MOVE 0 TO OAHOA-OPEN-MODE
           COPY "calls/OAHOA05.cpy".
           MOVE "get first by key 1" TO WS-WHAT
           MOVE "M2" TO WS-WANT
           PERFORM CHECK-OK
      *>   Key 1 equal: the value travels in OAHOA05-KEY-1 alone.
           MOVE SPACES TO OAHOA05-RECORD
           MOVE "ACC-C" TO OAHOA05-KEY-1
           MOVE "BR-2" TO OAHOA05-KEY-2
           MOVE OAHOA-GET-EQUAL TO OAHOA-OPERATION
           MOVE 1 TO OAHOA-KEY-NUMBER
           MOVE 0 TO OAHOA-OPEN-MODE
           COPY "calls/OAHOA05.cpy".
           MOVE "get equal by key 1" TO WS-WHAT
           MOVE "M3" TO WS-WANT
           PERFORM CHECK-OK
      *>   Key 2 equal: the value travels in OAHOA05-KEY-2 alone.
           MOVE SPACES TO OAHOA05-RECORD
           MOVE "ACC-B" TO OAHOA05-KEY-1
           MOVE "BR-1" TO OAHOA05-KEY-2
           MOVE OAHOA-GET-EQUAL TO OAHOA-OPERATION
           MOVE 2 TO OAHOA-KEY-NUMBER
           MOVE 0 TO OAHOA-OPEN-MODE
           COPY "calls/OAHOA05.cpy".
           MOVE "get equal by key 2" TO WS-WHAT
           MOVE "M3" TO WS-WANT
           PERFORM CHECK-OK
      *>   ... and a get next goes on in branch order.
           MOVE OAHOA-GET-NEXT TO OAHOA-OPERATION
           MOVE 2 TO OAHOA-KEY-NUMBER
           MOVE 0 TO OAHOA-OPEN-MODE
           COPY "calls/OAHOA05.cpy".
           MOVE "get next by key 2" TO WS-WHAT
           MOVE "M1" TO WS-WANT
           PERFORM CHECK-OK
           MOVE OAHOA-CLOSE TO OAHOA-OPERATION
           MOVE 0 TO OAHOA-KEY-NUMBER
           MOVE 0 TO OAHOA-OPEN-MODE
           COPY "calls/OAHOA05.cpy".
           DISPLAY "failures " WS-FAILURES
           IF WS-FAILURES NOT = 0
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.
       CHECK-OK.
           IF NOT OAHOA-ST-OK OR MOV-ID(1:2) NOT = WS-WANT
               ADD 1 TO WS-FAILURES
               DISPLAY WS-WHAT ": status " OAHOA-STATUS " record "
                   MOV-ID(1:2) ", wanted " WS-WANT
           END-IF.
