      *> The work of the side-by-side figures through the record manager
      *> itself (_BTRV on OAHOA47.DAT): the same modes, counts and markers
      *> as native_work.cob (equal, next, insert, update, first).
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MANAGERWORK.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 OPERATION        PIC 9(4) COMP-5.
       01 MANAGER-STATUS   PIC 9(4) COMP-5.
       01 POSITION-BLOCK   PIC X(128) VALUE LOW-VALUES.
       01 FILE-RECORD.
          05 FILE-KEY      PIC X(10).
          05 FILE-REST     PIC X(164).
       01 DATA-LENGTH      PIC 9(4) COMP-5.
       01 FILE-NAME        PIC X(44) VALUE "OAHOA47.DAT".
       01 KEY-BUFFER       PIC X(10).
       01 KEY-NUMBER       PIC S9(4) COMP-5 VALUE 0.
       01 MANAGER-TEXT     PIC X(15) VALUE SPACES.
       01 MANAGER-WORD     PIC X(2) VALUE LOW-VALUES.
       01 OWNER-NAME       PIC X(9) VALUE SPACES.
       01 MODE-TEXT        PIC X(8).
       01 ENV-TEXT         PIC X(12).
       01 PREFIX           PIC X(2).
       01 OPS              PIC 9(9) COMP-5.
       01 CALLS            PIC 9(9) COMP-5.
       01 RECORD-NUMBER    PIC 9(9) COMP-5 VALUE 0.
       01 RECORD-COUNT     PIC 9(9) COMP-5.
       01 KEY-DIGITS       PIC 9(10).
       01 NEW-KEY.
          05 NEW-PREFIX    PIC X(2).
          05 NEW-NUMBER    PIC 9(8).
       PROCEDURE DIVISION.
           ACCEPT MODE-TEXT FROM ENVIRONMENT "BENCH_MODE"
           ACCEPT PREFIX FROM ENVIRONMENT "BENCH_PREFIX"
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_RECORDS"
           COMPUTE RECORD-COUNT = FUNCTION NUMVAL(ENV-TEXT)
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_OPS"
           COMPUTE OPS = FUNCTION NUMVAL(ENV-TEXT)
           MOVE 0 TO OPERATION DATA-LENGTH
           CALL "_BTRV" USING OPERATION MANAGER-STATUS POSITION-BLOCK
                              OWNER-NAME DATA-LENGTH FILE-NAME KEY-NUMBER
                              MANAGER-TEXT MANAGER-WORD
           PERFORM CHECK-STATUS
           MOVE 0 TO KEY-DIGITS
           MOVE KEY-DIGITS TO KEY-BUFFER
           MOVE 5 TO OPERATION
           PERFORM CALL-MANAGER
           IF MODE-TEXT = "first"
               DISPLAY "first" UPON SYSERR
               STOP RUN
           END-IF
           DISPLAY "start" UPON SYSERR
           PERFORM VARYING CALLS FROM 1 BY 1 UNTIL CALLS > OPS
               EVALUATE MODE-TEXT
               WHEN "equal"
                   PERFORM NEXT-RANDOM
                   MOVE 5 TO OPERATION
               WHEN "next"
                   MOVE 6 TO OPERATION
               WHEN "insert"
                   MOVE PREFIX TO NEW-PREFIX
                   COMPUTE NEW-NUMBER = FUNCTION MOD(CALLS * 7919, 100000000)
                   MOVE NEW-KEY TO FILE-KEY
                   MOVE 2 TO OPERATION
               WHEN "update"
                   PERFORM NEXT-RANDOM
                   MOVE 5 TO OPERATION
                   PERFORM CALL-MANAGER
                   MOVE PREFIX TO FILE-REST(100:2)
                   MOVE 3 TO OPERATION
               END-EVALUATE
               PERFORM CALL-MANAGER
           END-PERFORM
           DISPLAY "end" UPON SYSERR
           MOVE 1 TO OPERATION
           PERFORM CALL-MANAGER
           STOP RUN.
       NEXT-RANDOM.
           ADD 7919 TO RECORD-NUMBER
           IF RECORD-NUMBER >= RECORD-COUNT
               SUBTRACT RECORD-COUNT FROM RECORD-NUMBER
           END-IF
           COMPUTE KEY-DIGITS = RECORD-NUMBER * 2
           MOVE KEY-DIGITS TO KEY-BUFFER.
       CALL-MANAGER.
           MOVE 174 TO DATA-LENGTH
           CALL "_BTRV" USING OPERATION MANAGER-STATUS POSITION-BLOCK
                              FILE-RECORD DATA-LENGTH KEY-BUFFER
                              KEY-NUMBER MANAGER-TEXT MANAGER-WORD
           PERFORM CHECK-STATUS.
       CHECK-STATUS.
           IF MANAGER-STATUS NOT = 0
               DISPLAY "_BTRV " OPERATION " " MODE-TEXT " status "
                   MANAGER-STATUS UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF.
