      *> The work of the side-by-side figures on a native indexed file:
      *> BENCH_MODE fill | equal | next | insert | update | first,
      *> BENCH_OPS operations, on BENCH_NATIVE_FILE of BENCH_RECORDS
      *> records (keys 2*i, ten digits; new keys: BENCH_PREFIX and eight
      *> digits in a scattered order). Writes "start" and "end" on
      *> standard error around the timed loop ("first" after the first
      *> successful read), so that the caller times the loop alone.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. NATIVEWORK.
       ENVIRONMENT DIVISION.
       INPUT-OUTPUT SECTION.
       FILE-CONTROL.
           SELECT DATA-FILE ASSIGN TO FILE-PATH
               ORGANIZATION INDEXED
               ACCESS MODE DYNAMIC
               RECORD KEY FILE-KEY
               FILE STATUS FILE-STATUS.
       DATA DIVISION.
       FILE SECTION.
       FD DATA-FILE.
       01 FILE-RECORD.
          05 FILE-KEY      PIC X(10).
          05 FILE-REST     PIC X(164).
       WORKING-STORAGE SECTION.
       01 FILE-PATH        PIC X(256).
       01 FILE-STATUS      PIC XX.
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
           ACCEPT FILE-PATH FROM ENVIRONMENT "BENCH_NATIVE_FILE"
           ACCEPT MODE-TEXT FROM ENVIRONMENT "BENCH_MODE"
           ACCEPT PREFIX FROM ENVIRONMENT "BENCH_PREFIX"
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_RECORDS"
           COMPUTE RECORD-COUNT = FUNCTION NUMVAL(ENV-TEXT)
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_OPS"
           COMPUTE OPS = FUNCTION NUMVAL(ENV-TEXT)
           IF MODE-TEXT = "fill"
               OPEN OUTPUT DATA-FILE
               PERFORM CHECK-STATUS
               PERFORM VARYING CALLS FROM 0 BY 1
                       UNTIL CALLS >= RECORD-COUNT
                   COMPUTE KEY-DIGITS = CALLS * 2
                   MOVE KEY-DIGITS TO FILE-KEY
                   MOVE ALL "ABCDEFGHIJKLMNOPQRSTUVWXYZ" TO FILE-REST
                   WRITE FILE-RECORD
                   PERFORM CHECK-STATUS
               END-PERFORM
               CLOSE DATA-FILE
               STOP RUN
           END-IF
           OPEN I-O DATA-FILE
           PERFORM CHECK-STATUS
           IF MODE-TEXT = "first"
               MOVE 0 TO KEY-DIGITS
               MOVE KEY-DIGITS TO FILE-KEY
               READ DATA-FILE KEY IS FILE-KEY
               PERFORM CHECK-STATUS
               DISPLAY "first" UPON SYSERR
               CLOSE DATA-FILE
               STOP RUN
           END-IF
           MOVE 0 TO KEY-DIGITS
           MOVE KEY-DIGITS TO FILE-KEY
           READ DATA-FILE KEY IS FILE-KEY
           PERFORM CHECK-STATUS
           DISPLAY "start" UPON SYSERR
           PERFORM VARYING CALLS FROM 1 BY 1 UNTIL CALLS > OPS
               EVALUATE MODE-TEXT
               WHEN "equal"
                   PERFORM NEXT-RANDOM
                   READ DATA-FILE KEY IS FILE-KEY
               WHEN "next"
                   READ DATA-FILE NEXT RECORD
               WHEN "insert"
                   MOVE PREFIX TO NEW-PREFIX
                   COMPUTE NEW-NUMBER = FUNCTION MOD(CALLS * 7919, 100000000)
                   MOVE NEW-KEY TO FILE-KEY
                   WRITE FILE-RECORD
               WHEN "update"
                   PERFORM NEXT-RANDOM
                   READ DATA-FILE KEY IS FILE-KEY
                   PERFORM CHECK-STATUS
                   MOVE PREFIX TO FILE-REST(100:2)
                   REWRITE FILE-RECORD
               END-EVALUATE
               PERFORM CHECK-STATUS
           END-PERFORM
           DISPLAY "end" UPON SYSERR
           CLOSE DATA-FILE
           STOP RUN.
       NEXT-RANDOM.
           ADD 7919 TO RECORD-NUMBER
           IF RECORD-NUMBER >= RECORD-COUNT
               SUBTRACT RECORD-COUNT FROM RECORD-NUMBER
           END-IF
           COMPUTE KEY-DIGITS = RECORD-NUMBER * 2
           MOVE KEY-DIGITS TO FILE-KEY.
       CHECK-STATUS.
           IF FILE-STATUS NOT = "00" AND FILE-STATUS NOT = "02"
               DISPLAY "native " MODE-TEXT " status " FILE-STATUS
                   UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF.
