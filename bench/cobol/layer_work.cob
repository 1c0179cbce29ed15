      *> The work of the side-by-side figures through OAHOA47: the same
      *> modes, counts and markers as native_work.cob (equal, next,
      *> insert, update, first), on the file the catalog gives OAHOA47.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LAYERWORK.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 COMMON-AREA      PIC X(250542) VALUE SPACES.
       01 OPERATION        PIC X(5).
       01 FILE-RECORD.
          05 FILE-KEY      PIC X(10).
          05 FILE-REST     PIC X(164).
       01 STATUS-CODE      PIC X(7).
       01 KEY-NUMBER       PIC X(4) VALUE "0000".
       01 OPEN-MODE        PIC S9(3) VALUE 0.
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
           MOVE SPACES TO FILE-RECORD
           MOVE 0 TO KEY-DIGITS
           MOVE KEY-DIGITS TO FILE-KEY
           MOVE "00005" TO OPERATION
           PERFORM CALL-LAYER
           IF MODE-TEXT = "first"
               DISPLAY "first" UPON SYSERR
               STOP RUN
           END-IF
           DISPLAY "start" UPON SYSERR
           PERFORM VARYING CALLS FROM 1 BY 1 UNTIL CALLS > OPS
               EVALUATE MODE-TEXT
               WHEN "equal"
                   PERFORM NEXT-RANDOM
                   MOVE "00005" TO OPERATION
               WHEN "next"
                   MOVE "00006" TO OPERATION
               WHEN "insert"
                   MOVE PREFIX TO NEW-PREFIX
                   COMPUTE NEW-NUMBER = FUNCTION MOD(CALLS * 7919, 100000000)
                   MOVE NEW-KEY TO FILE-KEY
                   MOVE "00002" TO OPERATION
               WHEN "update"
                   PERFORM NEXT-RANDOM
                   MOVE "00005" TO OPERATION
                   PERFORM CALL-LAYER
                   MOVE PREFIX TO FILE-REST(100:2)
                   MOVE "00003" TO OPERATION
               END-EVALUATE
               PERFORM CALL-LAYER
           END-PERFORM
           DISPLAY "end" UPON SYSERR
           STOP RUN.
       NEXT-RANDOM.
           ADD 7919 TO RECORD-NUMBER
           IF RECORD-NUMBER >= RECORD-COUNT
               SUBTRACT RECORD-COUNT FROM RECORD-NUMBER
           END-IF
           MOVE SPACES TO FILE-RECORD
           COMPUTE KEY-DIGITS = RECORD-NUMBER * 2
           MOVE KEY-DIGITS TO FILE-KEY.
       CALL-LAYER.
           CALL "OAHOA47" USING COMMON-AREA OPERATION FILE-RECORD
                                STATUS-CODE KEY-NUMBER OPEN-MODE
           IF STATUS-CODE NOT = "0000000"
               DISPLAY "OAHOA47 " OPERATION " status " STATUS-CODE
                   UPON SYSERR
               MOVE 1 TO RETURN-CODE
               STOP RUN
           END-IF.
