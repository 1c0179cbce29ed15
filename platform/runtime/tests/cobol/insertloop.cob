      *> Inserts records through OAHOA47 in a loop until it has made
      *> LOOP-COUNT calls (from the environment) or is stopped. Keys are
      *> LOOP-PREFIX followed by the call number.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. INSERTLOOP.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01 WS-COMMON      PIC X(250542) VALUE SPACES.
       01 WS-OPERATION   PIC X(5).
       01 WS-RECORD.
          05 WS-PREFIX   PIC X(2).
          05 WS-NUMBER   PIC 9(8).
          05 WS-BODY     PIC X(164).
       01 WS-STATUS      PIC X(7).
       01 WS-KEY-NUMBER  PIC X(4).
       01 WS-OPEN-MODE   PIC X(3).
       01 WS-COUNT-TEXT  PIC X(8).
       01 WS-COUNT       PIC 9(8).
       01 WS-I           PIC 9(8).
       01 WS-FAILED      PIC 9(8) VALUE 0.
       PROCEDURE DIVISION.
           ACCEPT WS-PREFIX FROM ENVIRONMENT "LOOP_PREFIX"
           ACCEPT WS-COUNT-TEXT FROM ENVIRONMENT "LOOP_COUNT"
           MOVE FUNCTION NUMVAL(WS-COUNT-TEXT) TO WS-COUNT
           PERFORM VARYING WS-I FROM 1 BY 1 UNTIL WS-I > WS-COUNT
               MOVE WS-I TO WS-NUMBER
               MOVE "inserted in a loop" TO WS-BODY
               MOVE "00002" TO WS-OPERATION
               MOVE "0000" TO WS-KEY-NUMBER
               MOVE "000" TO WS-OPEN-MODE
               CALL "OAHOA47" USING WS-COMMON WS-OPERATION WS-RECORD
                    WS-STATUS WS-KEY-NUMBER WS-OPEN-MODE
               IF WS-STATUS NOT = "0000000"
                   ADD 1 TO WS-FAILED
                   IF WS-FAILED = 1
                       DISPLAY "STATUS:" WS-STATUS
                   END-IF
               END-IF
           END-PERFORM
           DISPLAY "FAILED:" WS-FAILED
           STOP RUN.
