      *> The same 100,000 get-equal calls made on the record manager
      *> itself: open OAHOA47.DAT, get equal by key, close.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MANAGERLOOP.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 OPERATION        PIC 9(4) COMP-5.
       01 MANAGER-STATUS   PIC 9(4) COMP-5.
       01 POSITION-BLOCK   PIC X(128) VALUE LOW-VALUES.
       01 FILE-RECORD.
          05 RECORD-KEY    PIC 9(10).
          05 FILLER        PIC X(164).
       01 DATA-LENGTH      PIC 9(4) COMP-5.
       01 FILE-NAME        PIC X(44) VALUE "OAHOA47.DAT".
       01 KEY-BUFFER       PIC 9(10).
       01 KEY-NUMBER       PIC S9(4) COMP-5 VALUE 0.
       01 MANAGER-TEXT     PIC X(15) VALUE SPACES.
       01 MANAGER-WORD     PIC X(2) VALUE LOW-VALUES.
       01 OWNER-NAME       PIC X(9) VALUE SPACES.
       01 CALLS            PIC 9(9) COMP-5.
       01 RECORD-NUMBER    PIC 9(9) COMP-5 VALUE 0.
       01 RECORD-COUNT     PIC 9(9) COMP-5.
       01 ENV-TEXT         PIC X(12).
       PROCEDURE DIVISION.
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_RECORDS"
           COMPUTE RECORD-COUNT = FUNCTION NUMVAL(ENV-TEXT)
           MOVE 0 TO OPERATION DATA-LENGTH
           CALL "_BTRV" USING OPERATION MANAGER-STATUS POSITION-BLOCK
                              OWNER-NAME DATA-LENGTH FILE-NAME KEY-NUMBER
                              MANAGER-TEXT MANAGER-WORD
           IF MANAGER-STATUS NOT = 0
               DISPLAY "open status " MANAGER-STATUS UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF
           PERFORM VARYING CALLS FROM 1 BY 1 UNTIL CALLS > 100000
               ADD 7919 TO RECORD-NUMBER
               IF RECORD-NUMBER >= RECORD-COUNT
                   SUBTRACT RECORD-COUNT FROM RECORD-NUMBER
               END-IF
               MOVE SPACES TO FILE-RECORD
               COMPUTE KEY-BUFFER = RECORD-NUMBER * 2
               MOVE 5 TO OPERATION
               MOVE 174 TO DATA-LENGTH
               MOVE 0 TO KEY-NUMBER
               CALL "_BTRV" USING OPERATION MANAGER-STATUS POSITION-BLOCK
                                  FILE-RECORD DATA-LENGTH KEY-BUFFER
                                  KEY-NUMBER MANAGER-TEXT MANAGER-WORD
               IF MANAGER-STATUS NOT = 0
                   DISPLAY "get equal status " MANAGER-STATUS UPON SYSERR
                   MOVE 1 TO RETURN-CODE
                   STOP RUN
               END-IF
           END-PERFORM
           MOVE 1 TO OPERATION
           CALL "_BTRV" USING OPERATION MANAGER-STATUS POSITION-BLOCK
                              FILE-RECORD DATA-LENGTH FILE-NAME KEY-NUMBER
                              MANAGER-TEXT MANAGER-WORD
           MOVE 0 TO RETURN-CODE
           STOP RUN.
