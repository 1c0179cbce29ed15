      *> The savings-account demo: keeps accounts in the file of entry
      *> point OAHOA47 (174-byte records, 10-byte account number as key)
      *> and shows each call's status: inserts, a read by key, a walk
      *> with get next, an update, a delete and the close.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. SAVINGS-DEMO.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       COPY "OAHOAPAR.cpy".
       COPY "OAHOACTX.cpy".
      *> OAHOA47-RECORD: the record with its key; our layout over it.
       COPY "entries/OAHOA47.cpy".
       01  ACCOUNT-RECORD REDEFINES OAHOA47-RECORD.
           05  ACC-NUMBER          PIC X(10).
           05  ACC-HOLDER          PIC X(30).
           05  ACC-BRANCH          PIC X(4).
           05  ACC-BALANCE         PIC 9(11)V99.
           05  ACC-OPENED          PIC 9(8).
           05  FILLER              PIC X(109).
       01  WS-STEP                 PIC X(24).
       01  WS-BALANCE-SHOWN        PIC Z(10)9.99.
       01  WS-UNEXPECTED           PIC 9(4) VALUE 0.
       01  WS-EXPECTED             PIC 9(7).
       01  WS-ACCOUNT-COUNT        PIC 9(4) VALUE 0.
       01  WS-NEW-NUMBER           PIC X(10).
       01  WS-NEW-HOLDER           PIC X(30).
       01  WS-NEW-BALANCE          PIC 9(11)V99.

       PROCEDURE DIVISION.
       MAIN.
           PERFORM START-COMMON-AREA
           MOVE "SAVINGS-DEMO" TO CA-LOG-SOURCE-KEY

           DISPLAY "-- insert four accounts"
           MOVE 0 TO WS-EXPECTED
           MOVE "insert" TO WS-STEP
           MOVE "SA00000001" TO WS-NEW-NUMBER
           MOVE "Ana Duarte" TO WS-NEW-HOLDER
           MOVE 1500.00 TO WS-NEW-BALANCE
           PERFORM INSERT-ACCOUNT
           MOVE "SA00000002" TO WS-NEW-NUMBER
           MOVE "Bruno Lima" TO WS-NEW-HOLDER
           MOVE 230.50 TO WS-NEW-BALANCE
           PERFORM INSERT-ACCOUNT
           MOVE "SA00000003" TO WS-NEW-NUMBER
           MOVE "Carla Nunes" TO WS-NEW-HOLDER
           MOVE 12000.00 TO WS-NEW-BALANCE
           PERFORM INSERT-ACCOUNT
           MOVE "SA00000004" TO WS-NEW-NUMBER
           MOVE "Diego Souza" TO WS-NEW-HOLDER
           MOVE 9.99 TO WS-NEW-BALANCE
           PERFORM INSERT-ACCOUNT

           DISPLAY "-- insert SA00000002 again"
           MOVE "SA00000002" TO ACC-NUMBER
           MOVE 2 TO OAHOA-OPERATION
           MOVE 5 TO WS-EXPECTED
           MOVE "insert (duplicate)" TO WS-STEP
           PERFORM CALL-ACCOUNTS

           DISPLAY "-- read SA00000003 by key"
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE "SA00000003" TO ACC-NUMBER
           MOVE 5 TO OAHOA-OPERATION
           MOVE 0 TO WS-EXPECTED
           MOVE "get equal" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           PERFORM SHOW-ACCOUNT

           DISPLAY "-- walk all accounts: get first, then get next"
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE 12 TO OAHOA-OPERATION
           MOVE "get first" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           PERFORM UNTIL OAHOA-STATUS NOT = 0
               PERFORM SHOW-ACCOUNT
               ADD 1 TO WS-ACCOUNT-COUNT
               MOVE 6 TO OAHOA-OPERATION
               MOVE "get next" TO WS-STEP
               IF WS-ACCOUNT-COUNT = 4
                   MOVE 9 TO WS-EXPECTED
               END-IF
               PERFORM CALL-ACCOUNTS
           END-PERFORM

           DISPLAY "-- credit 100.00 to SA00000002"
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE "SA00000002" TO ACC-NUMBER
           MOVE 5 TO OAHOA-OPERATION
           MOVE 0 TO WS-EXPECTED
           MOVE "get equal" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           ADD 100 TO ACC-BALANCE
           MOVE 3 TO OAHOA-OPERATION
           MOVE "update" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE "SA00000002" TO ACC-NUMBER
           MOVE 5 TO OAHOA-OPERATION
           MOVE "get equal" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           PERFORM SHOW-ACCOUNT

           DISPLAY "-- delete SA00000004 (account closed)"
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE "SA00000004" TO ACC-NUMBER
           MOVE 5 TO OAHOA-OPERATION
           MOVE "get equal" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           MOVE 4 TO OAHOA-OPERATION
           MOVE "delete" TO WS-STEP
           PERFORM CALL-ACCOUNTS
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE "SA00000004" TO ACC-NUMBER
           MOVE 5 TO OAHOA-OPERATION
           MOVE 4 TO WS-EXPECTED
           MOVE "get equal (deleted)" TO WS-STEP
           PERFORM CALL-ACCOUNTS

           DISPLAY "-- close the file"
           MOVE 1 TO OAHOA-OPERATION
           MOVE 0 TO WS-EXPECTED
           MOVE "close" TO WS-STEP
           PERFORM CALL-ACCOUNTS

           IF WS-UNEXPECTED = 0
               DISPLAY "demo finished: every status as expected"
               MOVE 0 TO RETURN-CODE
           ELSE
               DISPLAY "demo finished: " WS-UNEXPECTED
                   " unexpected status(es)"
               MOVE 1 TO RETURN-CODE
           END-IF
           STOP RUN.

      *> One call of OAHOA47 with the operation already set; key number
      *> and open mode are set each time, as the call resets them, and
      *> status too, since a close request leaves it as it was passed.
       CALL-ACCOUNTS.
           MOVE 0 TO OAHOA-STATUS
           MOVE 0 TO OAHOA-KEY-NUMBER
           SET OAHOA-MODE-NORMAL TO TRUE
       COPY "calls/OAHOA47.cpy".
           IF OAHOA-STATUS = WS-EXPECTED
               DISPLAY "  " WS-STEP " " ACC-NUMBER " status "
                   OAHOA-STATUS
           ELSE
               DISPLAY "  " WS-STEP " " ACC-NUMBER " status "
                   OAHOA-STATUS " (expected " WS-EXPECTED ")"
               ADD 1 TO WS-UNEXPECTED
           END-IF.

      *> The sane start, then who we are: per-user work files and the
      *> usage log name the user by these eight characters.
       START-COMMON-AREA.
       COPY "OAHOAINI.cpy".
           MOVE "DEMOUSER" TO CA-LOG-SOURCE-FIRST.

       INSERT-ACCOUNT.
           MOVE SPACES TO ACCOUNT-RECORD
           MOVE WS-NEW-NUMBER TO ACC-NUMBER
           MOVE WS-NEW-HOLDER TO ACC-HOLDER
           MOVE "0101" TO ACC-BRANCH
           MOVE WS-NEW-BALANCE TO ACC-BALANCE
           MOVE 20240102 TO ACC-OPENED
           MOVE 2 TO OAHOA-OPERATION
           PERFORM CALL-ACCOUNTS.

       SHOW-ACCOUNT.
           MOVE ACC-BALANCE TO WS-BALANCE-SHOWN
           DISPLAY "    " ACC-NUMBER "  " ACC-HOLDER " branch "
               ACC-BRANCH "  balance " WS-BALANCE-SHOWN.
