      *> 100,000 get-equal calls of OAHOA47 on keys spread over the
      *> file of $BENCH_RECORDS records; stops on the first bad status.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. LAYERLOOP.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 COMMON-AREA      PIC X(250542) VALUE SPACES.
       01 OPERATION        PIC X(5).
       01 FILE-RECORD.
          05 RECORD-KEY    PIC 9(10).
          05 FILLER        PIC X(164).
       01 STATUS-CODE      PIC X(7).
       01 KEY-NUMBER       PIC X(4).
       01 OPEN-MODE        PIC S9(3).
       01 CALLS            PIC 9(9) COMP-5.
       01 RECORD-NUMBER    PIC 9(9) COMP-5 VALUE 0.
       01 RECORD-COUNT     PIC 9(9) COMP-5.
       01 ENV-TEXT         PIC X(12).
       PROCEDURE DIVISION.
           ACCEPT ENV-TEXT FROM ENVIRONMENT "BENCH_RECORDS"
           COMPUTE RECORD-COUNT = FUNCTION NUMVAL(ENV-TEXT)
           PERFORM VARYING CALLS FROM 1 BY 1 UNTIL CALLS > 100000
               ADD 7919 TO RECORD-NUMBER
               IF RECORD-NUMBER >= RECORD-COUNT
                   SUBTRACT RECORD-COUNT FROM RECORD-NUMBER
               END-IF
               MOVE SPACES TO FILE-RECORD
               COMPUTE RECORD-KEY = RECORD-NUMBER * 2
               MOVE "00005" TO OPERATION
               MOVE "0000" TO KEY-NUMBER
               MOVE 0 TO OPEN-MODE
               CALL "OAHOA47" USING COMMON-AREA OPERATION FILE-RECORD
                                    STATUS-CODE KEY-NUMBER OPEN-MODE
               IF STATUS-CODE NOT = "0000000"
                   DISPLAY "OAHOA47 status " STATUS-CODE UPON SYSERR
                   MOVE 1 TO RETURN-CODE
                   STOP RUN
               END-IF
           END-PERFORM
           MOVE 0 TO RETURN-CODE
           STOP RUN.
